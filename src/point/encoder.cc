/*
 * Sets up, pools and resets encoders, and builds whole payloads in memory. Options are closures
 * that each write one member. GetEncoder applies them to an encoder from the free list, Encode
 * cuts the point list into index ranges, and Payload turns one range into bytes and shows them to
 * the callback. PutEncoder ends the cycle by resetting settings and counters, so the encoder must
 * not be used after it.
 */
#include "point/encoder.h"

#include "absl/strings/str_format.h"
#include "point/encoder_pb.h"
#include "point/free_list.h"
#include "point/json_point.h"
#include "point/lp_prefetch.h"

namespace qv::point {

EncoderOption WithEncEncoding(Encoding enc) {
  return [enc](Encoder& e) { e.enc_ = enc; };
}
EncoderOption WithEncFn(EncodeFn fn) {
  // The closure keeps its own callback and copies it into the encoder, so one option can be
  // applied to several encoders.
  return [fn = std::move(fn)](Encoder& e) { e.fn_ = fn; };
}
EncoderOption WithIgnoreLargePoint(bool on) {
  return [on](Encoder& e) { e.ignore_large_point_ = on; };
}
EncoderOption WithEncBytesSize(int n) {
  return [n](Encoder& e) { e.bytes_size_ = n; };
}
EncoderOption WithEncBatchSize(int n) {
  return [n](Encoder& e) { e.batch_size_ = n; };
}
EncoderOption WithApproxSize(bool on) {
  return [on](Encoder& e) { e.approx_size_ = on; };
}

Encoder::Encoder() : enc_(DefaultEncoding()) {}

// GetEncoder does not reset, so a member left out here would leak into the next user's run.
// Dropping pts_ and fn_ also ends the hold on the last caller's list and captures.
void Encoder::Reset() {
  pts_ = {};
  bytes_size_ = 0;
  batch_size_ = 0;
  total_bytes_ = 0;
  total_pts_ = 0;
  trimmed_pts_ = 0;
  last_pts_idx_ = 0;
  skipped_pts_ = 0;
  parts_ = 0;
  last_err_ = absl::OkStatus();
  lp_point_buf_.clear();
  pb_idx_.clear();
  pb_ends_.clear();
  fn_ = nullptr;
  enc_ = DefaultEncoding();
  approx_size_ = true;
  ignore_large_point_ = false;
}

std::unique_ptr<Encoder> GetEncoder(const std::vector<EncoderOption>& opts) {
  std::unique_ptr<Encoder> e = FreeListOf<Encoder>().Get();
  for (const auto& o : opts) {
    if (o) o(*e);
  }
  return e;
}

void PutEncoder(std::unique_ptr<Encoder> e) {
  if (!e) return;
  e->Reset();
  FreeListOf<Encoder>().Put(std::move(e));
}

std::string Encoder::String() const {
  return absl::StrFormat(
      "encoding: %s, parts: %d, byte size: %d, e.batchSize: %d, lastPtsIdx: %d, total pts: %d, "
      "total bytes: %d, trimmed: %d, skipped: %d, lastErr: %s",
      point::String(enc_), parts_, bytes_size_, batch_size_, last_pts_idx_, total_pts_,
      total_bytes_, trimmed_pts_, skipped_pts_,
      last_err_.ok() ? std::string("<nil>") : std::string(last_err_.message()));
}

absl::StatusOr<std::string> Encoder::Payload(std::span<const PointRef> batch) {
  std::string out;
  switch (enc_) {
    case Encoding::kLineProtocol: {
      // Lines without a text leave no empty line behind.
      for (size_t i = 0; i < batch.size(); i++) {
        PrefetchLineProtoAhead(batch, i);
        const PointRef& p = batch[i];
        if (!p) continue;
        // The newline goes in before the line is known to have text; cutting back to mark removes
        // both. The reserve follows the first text: 99 bytes with 16 points left gives 100 * 16 +
        // 2 * 99 = 1798.
        const size_t mark = out.size();
        if (mark != 0) out.push_back('\n');
        if (!p->AppendLineProto(out)) {
          out.resize(mark);
        } else if (mark == 0) {
          // Points of one batch are mostly alike: room for as many more lines
          // as the first spares the copies of a growing buffer.
          out.reserve((out.size() + 1) * (batch.size() - i) + (batch.size() - i) / 8 * out.size());
        }
      }
      break;
    }
    case Encoding::kProtobuf:
      out = MarshalPBPoints(batch);
      break;
    case Encoding::kJSON: {
      auto j = MarshalJSONPoints({batch.begin(), batch.end()});
      if (!j.ok()) return j.status();
      out = *std::move(j);
      break;
    }
    default:
      return absl::InvalidArgumentError(
          absl::StrFormat("not support encode %s", point::String(enc_)));
  }
  // The count is the length of the range, null entries included.
  if (fn_) {
    absl::Status s = fn_(static_cast<int>(batch.size()), out);
    if (!s.ok()) return s;
  }
  return out;
}

absl::StatusOr<std::vector<std::string>> Encoder::Encode(std::span<const PointRef> pts) {
  std::vector<std::string> payloads;
  auto emit = [&](size_t from, size_t to) -> absl::Status {
    auto p = Payload(pts.subspan(from, to - from));
    if (!p.ok()) return p.status();
    payloads.push_back(*std::move(p));
    return absl::OkStatus();
  };
  if (pts.empty()) return payloads;
  // A byte budget takes precedence over a point count.
  if (bytes_size_ > 0) {
    size_t start = 0, sum = 0;
    for (size_t i = 0; i < pts.size(); i++) {
      sum += pts[i] ? pts[i]->Size() : 0;
      // The point that reaches the budget stays in the payload, so the budget is a cutting mark
      // and not a cap: with 100 and sizes 40, 40, 40, all three go out together at 120.
      if (sum >= static_cast<size_t>(bytes_size_)) {
        QV_RETURN_IF_ERROR(emit(start, i + 1));
        start = i + 1;
        sum = 0;
      }
    }
    // Points after the last cut form a final, smaller payload.
    if (start < pts.size()) QV_RETURN_IF_ERROR(emit(start, pts.size()));
  } else if (batch_size_ > 0) {
    for (size_t i = 0; i < pts.size(); i += batch_size_) {
      QV_RETURN_IF_ERROR(emit(i, std::min(pts.size(), i + batch_size_)));
    }
  } else {
    QV_RETURN_IF_ERROR(emit(0, pts.size()));
  }
  return payloads;
}

}  // namespace qv::point
