#include <cstring>

#include "absl/strings/str_format.h"
#include "point/encoder.h"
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

void Encoder::Trim(size_t m) {
  size_t keep = pbpts_.arr.size() - m;
  last_pts_idx_ = pb_idx_[keep];
  pbpts_.arr.resize(keep);
  pb_idx_.resize(keep);
  total_pts_ -= static_cast<int>(m);
  trimmed_pts_ += static_cast<int>(m);
}

std::optional<std::string_view> Encoder::NextProtobuf(std::span<char> buf) {
  if (!last_err_.ok()) return std::nullopt;
  const size_t room = buf.size();
  auto fail = [this](absl::Status s) -> std::optional<std::string_view> {
    last_err_ = std::move(s);
    pbpts_.arr.clear();
    pb_idx_.clear();
    return std::nullopt;
  };
  size_t exact = 0;
  for (;;) {
    size_t used = 0;
    while (last_pts_idx_ < pts_.size()) {
      const PointRef& p = pts_[last_pts_idx_];
      if (!p) {
        last_pts_idx_++;
        continue;
      }
      size_t size = approx_size_ ? p->Size() : p->PBSize();
      if (used + size <= room) {
        pbpts_.arr.push_back(p->PB());
        pb_idx_.push_back(last_pts_idx_);
        total_pts_++;
        last_pts_idx_++;
        used += size;
        continue;
      }
      if (!pbpts_.arr.empty()) break;
      last_pts_idx_++;
      skipped_pts_++;
      if (ignore_large_point_) continue;
      return fail(TooSmall(size, room));
    }
    if (pbpts_.arr.empty()) return std::nullopt;

    // Trim rounds take back 1, 2, 4 ... points until the exact size fits.
    bool dropped = false;
    for (size_t k = 1;; k *= 2) {
      exact = pbpts_.Size();
      if (exact < room) break;
      if (pbpts_.arr.size() == 1) {
        skipped_pts_++;
        total_pts_--;
        pbpts_.arr.clear();
        pb_idx_.clear();
        if (!ignore_large_point_) {
          return fail(WrapSentinel(
              ErrTooSmallBuffer(),
              absl::StrFormat("need at least %d bytes, only %d available, current points: %d", used,
                              room, 1)));
        }
        dropped = true;
        break;
      }
      Trim(std::min(k, pbpts_.arr.size() - 1));
    }
    if (!dropped) break;
  }

  size_t n = pbpts_.MarshalToSizedBuffer(buf.data(), exact);
  int count = static_cast<int>(pbpts_.arr.size());
  pbpts_.arr.clear();
  pb_idx_.clear();
  std::string_view part(buf.data(), n);
  if (!Deliver(count, part)) return std::nullopt;
  parts_++;
  total_bytes_ += static_cast<int>(n);
  return part;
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
        last_err_ = lp.status();
        last_pts_idx_++;
        continue;
      }
      lp->AppendString(lp_point_buf_);
    }
    size_t len = lp_point_buf_.size();
    if (used + len + 1 > buf.size()) {
      if (used == 0) {
        last_err_ = ErrTooSmallBuffer();
        return std::nullopt;
      }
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
