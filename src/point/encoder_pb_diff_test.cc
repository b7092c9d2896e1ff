// The one-pass protobuf writer against the records' own Size and
// MarshalToSizedBuffer: the same bytes for every generated point, the same
// fit decisions at every buffer edge, and the same parts, counts and errors
// from the stream as the fill-measure-trim-marshal road it replaced.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "point/encoder.h"
#include "point/encoder_pb.h"
#include "point/errors.h"
#include "point/pb_random_testutil.h"
#include "point/point.h"

namespace qv::point {
namespace {

// Records of every shape the writer meets: besides the random ones, absent
// fields and values, packed values with members they do not know, texts whose
// lengths take two and three varint bytes, and empty records.
class Shapes {
 public:
  explicit Shapes(uint32_t seed) : r_(seed) {}

  PBPointRef Record() {
    if (r_.Int(0, 15) == 0) return std::make_shared<PBPoint>();
    PBPointRef p = r_.Point();
    for (FieldRef& f : p->fields.vec()) {
      switch (r_.Int(0, 9)) {
        case 0:
          f = nullptr;
          break;
        case 1:
          f->val.emplace<kValD>(std::nullopt);
          break;
        case 2:
          f->val = AnyRef();
          break;
        case 3:
          f->val.emplace<kValS>(Long());
          break;
        case 4:
          f->key = Long();
          break;
        case 5:
          if (auto* a = std::get_if<kValA>(&f->val); a != nullptr && *a != nullptr) {
            (*a)->unknown = "\x18\x07";  // kept members it does not know
          }
          break;
        default:
          break;
      }
    }
    if (r_.Int(0, 40) == 0) p->fields.push_back(Huge());
    if (r_.Int(0, 6) == 0) p->debugs.push_back(Debug{{}, Long()});
    return p;
  }

  std::vector<PointRef> List(int max) {
    std::vector<PointRef> pts;
    for (int i = r_.Int(0, max); i > 0; i--) {
      pts.push_back(r_.Int(0, 12) == 0 ? nullptr : std::make_shared<Point>(Record()));
    }
    return pts;
  }

  int Int(int lo, int hi) { return r_.Int(lo, hi); }

 private:
  // Around the 128-byte edge of a one-byte length.
  std::string Long() { return std::string(r_.Int(100, 140), 'l'); }
  // Past the 16384-byte edge of a two-byte length.
  FieldRef Huge() {
    auto f = std::make_shared<Field>();
    f->key = "huge";
    f->val.emplace<kValS>(std::string(r_.Int(16300, 16500), 'h'));
    return f;
  }

  testutil::RandomPB r_;
};

size_t ElementSize(const PBPoint& p) { return wire::SizeBytesField(p.Size()); }

std::string Marshalled(const std::vector<PointRef>& pts) {
  PBPoints all;
  for (const auto& p : pts) {
    if (p) all.arr.push_back(p->PB());
  }
  return all.Marshal();
}

TEST(PBElementWriter, WritesWhatMarshalWritesAndFitsExactly) {
  Shapes gen(86);
  for (int round = 0; round < 400; round++) {
    std::vector<PointRef> pts = gen.List(8);
    std::erase(pts, nullptr);
    const std::string want = Marshalled(pts);
    ASSERT_EQ(MarshalPBPoints(pts), want) << round;

    // Into a buffer that ends just before, at or just after some point's end.
    std::vector<size_t> ends;
    for (const auto& p : pts) ends.push_back((ends.empty() ? 0 : ends.back()) + ElementSize(*p->PB()));
    if (ends.empty()) continue;
    const size_t edge = ends[gen.Int(0, static_cast<int>(ends.size()) - 1)];
    for (size_t room : {edge - 1, edge, edge + 1}) {
      std::string buf(room, '\0');
      PBElementWriter w(buf.data(), room);
      size_t written = 0;
      while (written < pts.size() && w.Append(*pts[written]->PB())) written++;
      const size_t fitting = std::upper_bound(ends.begin(), ends.end(), room) - ends.begin();
      ASSERT_EQ(written, fitting) << round << " room " << room;
      ASSERT_EQ(w.size(), written == 0 ? 0 : ends[written - 1]) << round;
      ASSERT_EQ(buf.substr(0, w.size()), want.substr(0, w.size())) << round << " room " << room;
    }
  }
}

// The stream as it was: fill by measure, exact size of the whole part per
// trim round, then marshal from the end of the exact prefix.
struct ReferenceStream {
  std::span<const PointRef> pts;
  bool approx = true, ignore = false;
  size_t idx = 0;
  int total = 0, trimmed = 0, skipped = 0;
  absl::Status err;

  std::optional<std::string> Next(size_t room, int* count) {
    if (!err.ok()) return std::nullopt;
    PBPoints part;
    std::vector<size_t> from;
    size_t exact = 0;
    for (;;) {
      size_t used = 0;
      while (idx < pts.size()) {
        const PointRef& p = pts[idx];
        if (!p) {
          idx++;
          continue;
        }
        size_t size = approx ? p->Size() : p->PBSize();
        if (used + size <= room) {
          part.arr.push_back(p->PB());
          from.push_back(idx++);
          total++;
          used += size;
          continue;
        }
        if (!part.arr.empty()) break;
        idx++;
        skipped++;
        if (ignore) continue;
        err = WrapSentinel(ErrTooSmallBuffer(), absl::StrFormat("need at least %d bytes, only %d available", size, room));
        return std::nullopt;
      }
      if (part.arr.empty()) return std::nullopt;
      bool dropped = false;
      for (size_t k = 1;; k *= 2) {
        exact = part.Size();
        if (exact < room) break;
        if (part.arr.size() == 1) {
          skipped++;
          total--;
          part.arr.clear();
          from.clear();
          if (!ignore) {
            err = WrapSentinel(ErrTooSmallBuffer(),
                               absl::StrFormat("need at least %d bytes, only %d available, "
                                               "current points: %d",
                                               used, room, 1));
            return std::nullopt;
          }
          dropped = true;
          break;
        }
        size_t m = std::min(k, part.arr.size() - 1);
        size_t keep = part.arr.size() - m;
        idx = from[keep];
        part.arr.resize(keep);
        from.resize(keep);
        total -= static_cast<int>(m);
        trimmed += static_cast<int>(m);
      }
      if (!dropped) break;
    }
    std::string out(exact, '\0');
    part.MarshalToSizedBuffer(out.data(), exact);
    *count = static_cast<int>(part.arr.size());
    return out;
  }
};

TEST(Stream, ProtobufPartsMatchTheMeasureAndMarshalRoad) {
  Shapes gen(100);
  for (int round = 0; round < 600; round++) {
    std::vector<PointRef> pts = gen.List(30);
    // Rooms from smaller than most points to larger than the whole list, and
    // at the edges of the exact parts.
    std::vector<size_t> ends = {0};
    for (const auto& p : pts) {
      if (p) ends.push_back(ends.back() + ElementSize(*p->PB()));
    }
    size_t room = static_cast<size_t>(gen.Int(1, static_cast<int>(ends.back()) + 64));
    if (gen.Int(0, 1) == 0) {
      const size_t edge = ends[gen.Int(0, static_cast<int>(ends.size()) - 1)];
      room = static_cast<size_t>(std::max<int64_t>(1, static_cast<int64_t>(edge) + gen.Int(-1, 1)));
    }
    const bool approx = gen.Int(0, 3) != 0;
    const bool ignore = gen.Int(0, 2) != 0;

    ReferenceStream ref{.pts = pts, .approx = approx, .ignore = ignore};
    std::vector<int> counts;
    auto e = GetEncoder({WithEncEncoding(Encoding::kProtobuf), WithApproxSize(approx),
                         WithIgnoreLargePoint(ignore), WithEncFn([&counts](int n, std::string_view) {
                           counts.push_back(n);
                           return absl::OkStatus();
                         })});
    e->EncodeV2(pts);
    std::vector<char> buf(room);
    for (size_t part = 0;; part++) {
      int want_count = 0;
      std::optional<std::string> want = ref.Next(room, &want_count);
      std::optional<std::string_view> got = e->Next(buf);
      ASSERT_EQ(got.has_value(), want.has_value()) << round << " part " << part;
      if (!want) break;
      ASSERT_EQ(*got, *want) << round << " part " << part;
      ASSERT_EQ(counts.back(), want_count) << round << " part " << part;
    }
    EXPECT_EQ(e->TotalPoints(), ref.total) << round;
    EXPECT_EQ(e->LastTrimmed(), ref.trimmed) << round;
    EXPECT_EQ(e->SkippedPoints(), ref.skipped) << round;
    EXPECT_EQ(e->LastErr(), ref.err) << round;
    PutEncoder(std::move(e));
  }
}

TEST(Encode, ProtobufPayloadsMatchMarshal) {
  Shapes gen(107);
  for (int round = 0; round < 200; round++) {
    std::vector<PointRef> pts = gen.List(40);
    const int batch = gen.Int(0, 6);
    auto e = GetEncoder({WithEncEncoding(Encoding::kProtobuf), WithEncBatchSize(batch)});
    absl::StatusOr<std::vector<std::string>> got = e->Encode(pts);
    PutEncoder(std::move(e));
    ASSERT_TRUE(got.ok()) << got.status();
    std::vector<std::string> want;
    const size_t step = batch > 0 ? static_cast<size_t>(batch) : std::max<size_t>(pts.size(), 1);
    for (size_t i = 0; i < pts.size(); i += step) {
      want.push_back(Marshalled({pts.begin() + i, pts.begin() + std::min(pts.size(), i + step)}));
    }
    ASSERT_EQ(*got, want) << round;
  }
}

}  // namespace
}  // namespace qv::point
