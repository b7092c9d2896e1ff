// Points accepted from the protobuf JSON form, written as line protocol and
// read back: the same point for names, keys and values holding each byte
// line protocol treats specially (at the start, middle and end, and mixed in
// generated names). Where line protocol cannot carry a name, the entry check
// has already adjusted it, with a warning, so the accepted point is the one
// that travels.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "point/decoder.h"
#include "point/startup.h"

namespace qv::point {
namespace {

enum Position { kMeasurement, kTagKey, kTagValue, kFieldKey, kStringValue };

struct Names {
  std::string measurement = "mm", tag_key = "tk", tag_value = "tv", field_key = "fk",
              string_value = "sv";
  std::string& At(Position p) {
    switch (p) {
      case kMeasurement:
        return measurement;
      case kTagKey:
        return tag_key;
      case kTagValue:
        return tag_value;
      case kFieldKey:
        return field_key;
      case kStringValue:
        return string_value;
    }
    return measurement;
  }
};

std::string PBJsonBody(const Names& n) {
  nlohmann::json p = {
      {"name", n.measurement},
      {"fields",
       {{{"key", n.tag_key}, {"is_tag", true}, {"s", n.tag_value}},
        {{"key", n.field_key}, {"i", "1"}},
        {{"key", "zz"}, {"s", n.string_value}}}},
      {"time", "1700000000000000000"},
  };
  return nlohmann::json::array({p}).dump();
}

absl::StatusOr<std::vector<PointRef>> Decode(std::string_view body, Encoding enc) {
  std::unique_ptr<Decoder> d = GetDecoder({WithDecEncoding(enc)});
  std::vector<PointRef> pts;
  absl::Status s = d->Decode(body, &pts);
  PutDecoder(std::move(d));
  if (!s.ok()) return s;
  return pts;
}

// Name, then each entry as key, kind and value, in key order. A tag with an
// empty value is no part of a line (the writer leaves it out).
std::string Describe(const Point& p) {
  std::vector<std::string> entries;
  for (const FieldRef& f : p.KVs()) {
    if (const auto* v = std::get_if<kValS>(&f->val); f->is_tag && v != nullptr && v->empty()) {
      continue;
    }
    entries.push_back(absl::StrCat(f->key, f->is_tag ? "|tag|" : "|field|", ValString(f->val)));
  }
  std::sort(entries.begin(), entries.end());
  std::string out = p.Name();
  for (const std::string& e : entries) absl::StrAppend(&out, "\n", e);
  return out;
}

// Empty when the accepted point reads back from its line as itself, or when
// the point is refused at entry (counted in *refused).
std::string RoundTripFault(const Names& n, int* refused) {
  const std::string body = PBJsonBody(n);
  // The write routes read this form with the JSON decoder.
  absl::StatusOr<std::vector<PointRef>> accepted = Decode(body, Encoding::kJSON);
  if (!accepted.ok() || accepted->empty()) {
    ++*refused;
    return "";
  }
  const Point& pt = *accepted->front();
  const std::string line = pt.LineProto();
  absl::StatusOr<std::vector<PointRef>> read = Decode(line, Encoding::kLineProtocol);
  if (!read.ok()) {
    return absl::StrCat("line ", nlohmann::json(line).dump(), ": ", read.status().message());
  }
  if (read->size() != 1) {
    return absl::StrCat("line ", nlohmann::json(line).dump(), " reads as ", read->size(),
                        " points");
  }
  const std::string want = Describe(pt), got = Describe(*read->front());
  if (want != got) {
    return absl::StrCat("line ", nlohmann::json(line).dump(), " reads as ",
                        nlohmann::json(got).dump(), ", accepted ", nlohmann::json(want).dump());
  }
  return "";
}

const std::vector<std::string>& OddBytes() {
  static const std::vector<std::string> kOdd = {
      "\t", std::string(1, '\0'), "\r", "\n", "\\", "\"", ",", " ", "=", "#", "[", "]", "é"};
  return kOdd;
}

TEST(LineProtocolWriteRead, EachOddByteAtEachPlaceOfEachPosition) {
  Init();
  int refused = 0;
  ASSERT_EQ(RoundTripFault(Names{}, &refused), "");
  ASSERT_EQ(refused, 0) << "a plain point is accepted";
  for (Position pos : {kMeasurement, kTagKey, kTagValue, kFieldKey, kStringValue}) {
    for (const std::string& odd : OddBytes()) {
      for (int place = 0; place < 3; ++place) {
        Names n;
        std::string& text = n.At(pos);
        text = place == 0   ? odd + text
               : place == 1 ? text.substr(0, 1) + odd + text.substr(1)
                            : text + odd;
        EXPECT_EQ(RoundTripFault(n, &refused), "")
            << "position " << pos << ", byte " << nlohmann::json(odd).dump() << ", place " << place;
      }
    }
  }
  EXPECT_EQ(refused, 0) << "every such name is accepted, adjusted where it must be";
}

// Several odd bytes together, and escapes next to each other.
TEST(LineProtocolWriteRead, GeneratedNames) {
  Init();
  std::mt19937 rng(85);
  std::vector<std::string> pieces = OddBytes();
  for (const char* s : {"a", "b", "\\\\", "\\,", "\\ ", "\\=", "\\\"", "\\n", "x\\"}) {
    pieces.push_back(s);
  }
  int refused = 0;
  for (int round = 0; round < 4000; ++round) {
    Names n;
    for (Position pos : {kMeasurement, kTagKey, kTagValue, kFieldKey, kStringValue}) {
      std::string text;
      const int len = 1 + static_cast<int>(rng() % 5);
      for (int i = 0; i < len; ++i) text += pieces[rng() % pieces.size()];
      n.At(pos) = text;
    }
    const std::string fault = RoundTripFault(n, &refused);
    ASSERT_EQ(fault, "") << "round " << round << ": " << PBJsonBody(n);
  }
  EXPECT_LT(refused, 400) << "most generated points are accepted";
}

}  // namespace
}  // namespace qv::point
