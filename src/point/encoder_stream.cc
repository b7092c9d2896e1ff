/*
 * Encodes a point list piece by piece: each call fills the caller's buffer with as many points as
 * it accepts and returns a view of the bytes written there. last_pts_idx_ carries the position
 * from one call to the next, so a caller repeats the call until it gets no value. Protobuf parts
 * are filled by size estimate and then cut back to the exact size, while line protocol measures
 * each rendered line before copying it. Both pass the finished part to the callback before
 * returning it. An error ends a protobuf stream for good; line protocol records it and can go on.
 */
#include <cstring>

#include "absl/strings/str_format.h"
#include "point/encoder.h"
#include "point/encoder_pb.h"
#include "point/errors.h"
#include "point/lp_prefetch.h"

namespace qv::point {

std::optional<std::string_view> Encoder::Next(std::span<char> buf) {
  switch (enc_) {
    case Encoding::kProtobuf:
      return NextProtobuf(buf);
    case Encoding::kLineProtocol:
      return NextLineProtocol(buf);
    default:
      return std::nullopt;
  }
}

// A callback error withholds the part from the caller. The position has moved past its points by
// then, so they are not offered again.
bool Encoder::Deliver(int count, std::string_view part) {
  if (!fn_) return true;
  absl::Status s = fn_(count, part);
  if (s.ok()) return true;
  last_err_ = s;
  return false;
}

absl::Status Encoder::TooSmall(size_t need, size_t have) const {
  return WrapSentinel(ErrTooSmallBuffer(),
                      absl::StrFormat("need at least %d bytes, only %d available", need, have));
}

// pb_idx_[held] is the list index of the first point handed back, which stays right when null
// entries lie between admitted points. m must be at least 1, or that index would be past the end.
void Encoder::Trim(size_t& held, size_t m) {
  held -= m;
  last_pts_idx_ = pb_idx_[held];
  total_pts_ -= static_cast<int>(m);
  trimmed_pts_ += static_cast<int>(m);
}

std::optional<std::string_view> Encoder::NextProtobuf(std::span<char> buf) {
  if (!last_err_.ok()) return std::nullopt;
  const size_t room = buf.size();
  auto fail = [this](absl::Status s) -> std::optional<std::string_view> {
    last_err_ = std::move(s);
    pb_idx_.clear();
    pb_ends_.clear();
    return std::nullopt;
  };
  size_t held = 0;
  for (;;) {
    PBElementWriter part(buf.data(), room);
    size_t used = 0;
    bool full = false;
    pb_idx_.clear();
    pb_ends_.clear();
    while (last_pts_idx_ < pts_.size()) {
      const PointRef& p = pts_[last_pts_idx_];
      if (!p) {
        last_pts_idx_++;
        continue;
      }
      size_t size = approx_size_ ? p->Size() : p->PBSize();
      if (used + size <= room) {
        // Once a point missed the buffer, the rest admitted are trimmed.
        full = full || !part.Append(*p->PB());
        // Only written points get an end offset, so pb_ends_ can be shorter than pb_idx_; the fit
        // test relies on that difference.
        if (!full) pb_ends_.push_back(part.size());
        pb_idx_.push_back(last_pts_idx_);
        total_pts_++;
        last_pts_idx_++;
        used += size;
        continue;
      }
      // With points already admitted, this one waits for the next part. With none, it exceeds the
      // whole buffer and can never fit, so it is passed over.
      if (!pb_idx_.empty()) break;
      last_pts_idx_++;
      skipped_pts_++;
      if (ignore_large_point_) continue;
      return fail(TooSmall(size, room));
    }
    held = pb_idx_.size();
    if (held == 0) return std::nullopt;

    // Trim rounds take back 1, 2, 4 ... points until the exact size fits; a
    // point that was not written did not fit at all.
    auto fits = [&] { return held <= pb_ends_.size() && pb_ends_[held - 1] < room; };
    bool dropped = false;
    // Five held points of which none fits go 5, 4, 2, 1: the last round would take 4 but is capped
    // so that one point remains.
    for (size_t k = 1; !fits(); k *= 2) {
      if (held == 1) {
        skipped_pts_++;
        total_pts_--;
        if (!ignore_large_point_) {
          return fail(WrapSentinel(
              ErrTooSmallBuffer(),
              absl::StrFormat("need at least %d bytes, only %d available, current points: %d", used,
                              room, 1)));
        }
        // The position already stands behind the dropped point, so the outer loop refills the
        // buffer from its start with what follows.
        dropped = true;
        break;
      }
      Trim(held, std::min(k, held - 1));
    }
    if (!dropped) break;
  }

  const size_t n = pb_ends_[held - 1];
  pb_idx_.clear();
  pb_ends_.clear();
  std::string_view part_bytes(buf.data(), n);
  if (!Deliver(static_cast<int>(held), part_bytes)) return std::nullopt;
  parts_++;
  total_bytes_ += static_cast<int>(n);
  return part_bytes;
}

std::optional<std::string_view> Encoder::NextLineProtocol(std::span<char> buf) {
  size_t used = 0;
  int count = 0;
  auto finish = [&]() -> std::optional<std::string_view> {
    std::string_view part(buf.data(), used);
    if (!Deliver(count, part)) return std::nullopt;
    parts_++;
    return part;
  };
  while (last_pts_idx_ < pts_.size()) {
    PrefetchLineProtoAhead(pts_, last_pts_idx_);
    const PointRef& p = pts_[last_pts_idx_];
    if (!p) {
      last_pts_idx_++;
      continue;
    }
    lp_point_buf_.clear();
    if (!p->AppendLineProto(lp_point_buf_)) {
      // The general conversion says why the point has no text.
      auto lp = p->LPPoint();
      if (!lp.ok()) {
        // The error is kept for the caller, but the stream goes on with the next point.
        last_err_ = lp.status();
        last_pts_idx_++;
        continue;
      }
      lp->AppendString(lp_point_buf_);
    }
    size_t len = lp_point_buf_.size();
    // The extra byte is the newline that ends each line, the last one included.
    if (used + len + 1 > buf.size()) {
      if (used == 0) {
        last_err_ = ErrTooSmallBuffer();
        return std::nullopt;
      }
      // The position has not moved, so the next call renders this point again as its first line.
      return finish();
    }
    std::memcpy(buf.data() + used, lp_point_buf_.data(), len);
    buf[used + len] = '\n';
    lp_point_buf_.clear();
    last_pts_idx_++;
    used += len + 1;
    count++;
  }
  if (used == 0) return std::nullopt;
  return finish();
}

}  // namespace qv::point
