#pragma once
// The pooled point encoder. Encode turns a list of points into finished
// payloads cut by byte budget (the points' Size estimates), by point count or
// not at all. EncodeV2 plus Next stream the points into buffers the caller
// supplies, part after part, each never longer than its buffer: protobuf parts
// filled by estimate and trimmed until their exact size fits, line-protocol
// parts filled line by line; points that fit no part are skipped and counted.
// Protobuf parts are written point by point as they are filled, so each
// point's exact share of the part is known without a size pass.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "point/encoding.h"
#include "point/pb.h"
#include "point/point.h"

namespace qv::point {

// Called with each payload's point count and bytes.
using EncodeFn = std::function<absl::Status(int, std::string_view)>;

class Encoder;
using EncoderOption = std::function<void(Encoder&)>;

EncoderOption WithEncEncoding(Encoding enc);
EncoderOption WithEncFn(EncodeFn fn);
EncoderOption WithIgnoreLargePoint(bool on);
// Byte budget and point count of one Encode payload (0: none).
EncoderOption WithEncBytesSize(int n);
EncoderOption WithEncBatchSize(int n);
// Protobuf stream: admit points by estimate (on) or by exact size (off).
EncoderOption WithApproxSize(bool on);

class Encoder {
 public:
  Encoder();

  // Payloads are the caller's own. The first failing payload (unsupported
  // encoding, marshal error, callback error) ends it with no payloads.
  absl::StatusOr<std::vector<std::string>> Encode(std::span<const PointRef> pts);

  // Borrows the list: it must stay alive and unchanged until Next ends.
  void EncodeV2(std::span<const PointRef> pts) { pts_ = pts; }
  // The next part, written at the start of buf and a view into it; nothing
  // when the stream ended, failed (see LastErr) or the encoding does not
  // stream (JSON, pbjson).
  std::optional<std::string_view> Next(std::span<char> buf);

  const absl::Status& LastErr() const { return last_err_; }
  int SkippedPoints() const { return skipped_pts_; }
  int TotalPoints() const { return total_pts_; }
  int LastTrimmed() const { return trimmed_pts_; }
  std::string String() const;

 private:
  friend EncoderOption WithEncEncoding(Encoding);
  friend EncoderOption WithEncFn(EncodeFn);
  friend EncoderOption WithIgnoreLargePoint(bool);
  friend EncoderOption WithEncBytesSize(int);
  friend EncoderOption WithEncBatchSize(int);
  friend EncoderOption WithApproxSize(bool);
  friend void PutEncoder(std::unique_ptr<Encoder>);
  friend std::unique_ptr<Encoder> GetEncoder(const std::vector<EncoderOption>&);

  void Reset();
  absl::StatusOr<std::string> Payload(std::span<const PointRef> batch);
  std::optional<std::string_view> NextProtobuf(std::span<char> buf);
  std::optional<std::string_view> NextLineProtocol(std::span<char> buf);
  // Gives the callback its part; false (with lastErr set) when it refuses.
  bool Deliver(int count, std::string_view part);
  // Takes the last m of the `held` admitted points out of the part, to be
  // considered again.
  void Trim(size_t& held, size_t m);
  absl::Status TooSmall(size_t need, size_t have) const;

  std::span<const PointRef> pts_;
  int bytes_size_ = 0;
  int batch_size_ = 0;
  int total_bytes_ = 0;
  int total_pts_ = 0;
  int trimmed_pts_ = 0;
  size_t last_pts_idx_ = 0;
  int skipped_pts_ = 0;
  int parts_ = 0;
  absl::Status last_err_;
  std::string lp_point_buf_;
  // Index in pts_ of each point admitted to the protobuf part, so a trim
  // hands back exactly the points it removes even when null entries lie
  // between them.
  std::vector<size_t> pb_idx_;
  // End in the part of each admitted point written so far; the points past
  // the last one did not fit the buffer.
  std::vector<size_t> pb_ends_;
  EncodeFn fn_;
  Encoding enc_;
  bool approx_size_ = true;
  bool ignore_large_point_ = false;
};

// A pooled encoder (else a new one) with the options applied in order, null
// ones passed over.
std::unique_ptr<Encoder> GetEncoder(const std::vector<EncoderOption>& opts = {});
// Resets the encoder and returns it to the pool.
void PutEncoder(std::unique_ptr<Encoder> e);

}  // namespace qv::point
