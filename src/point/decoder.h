#pragma once
// The pooled decoder of request bodies: parses a body in its encoding, gives
// points without a time the request's default time, scales the times written
// in the body by the request's precision, checks each point and hands the
// result to the option record's callback and the decoder's own function.
// Points whose reading already left them as that check would are not walked
// again: each point is checked once where a second check changes nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "point/encoding.h"
#include "point/options.h"
#include "point/point.h"

namespace qv::point {

using DecodeFn = std::function<absl::Status(const std::vector<PointRef>&)>;

class Decoder;
using DecoderOption = std::function<void(Decoder&)>;

DecoderOption WithDecEncoding(Encoding enc);
DecoderOption WithDecFn(DecodeFn fn);
// Protobuf bodies through the compact codec instead of PBPoints::Unmarshal.
DecoderOption WithDecCompactProto(bool on);

class Decoder {
 public:
  // Fills *pts with the decoded points. On a parse or callback error *pts
  // stays empty; when only the decoder's function fails, *pts holds the
  // points and its error is returned. A point whose time cannot be scaled to
  // the precision is dropped alone and counted in Dropped().
  absl::Status Decode(std::string_view body, std::vector<PointRef>* pts,
                      const std::vector<Option>& opts = {});
  // The full error of the last line-protocol parse failure.
  const absl::Status& DetailedError() const { return detailed_error_; }
  // Points the last Decode dropped for a time outside the range, and the
  // error of the last of them.
  int Dropped() const { return dropped_; }
  const absl::Status& DroppedError() const { return dropped_error_; }

 private:
  friend DecoderOption WithDecEncoding(Encoding);
  friend DecoderOption WithDecFn(DecodeFn);
  friend DecoderOption WithDecCompactProto(bool);
  friend void PutDecoder(std::unique_ptr<Decoder>);

  // Marks in *settled the points that stand as a check under cfg leaves
  // them: the decoder does not check those again.
  absl::StatusOr<std::vector<PointRef>> DoDecode(std::string_view body, const Cfg& cfg,
                                                 std::vector<bool>* settled);

  Encoding enc_ = Encoding::kLineProtocol;
  DecodeFn fn_;
  bool compact_proto_ = false;
  absl::Status detailed_error_;
  int dropped_ = 0;
  absl::Status dropped_error_;
};

std::unique_ptr<Decoder> GetDecoder(const std::vector<DecoderOption>& opts = {});
void PutDecoder(std::unique_ptr<Decoder> d);

// Line-protocol body to checked points ("empty data" for an empty body; a
// syntax error wraps ErrInvalidLineProtocol and yields no points). Lines
// without a timestamp take the default time and carry FlagDefaultTime.
absl::StatusOr<std::vector<PointRef>> ParseLPPoints(std::string_view body, const Cfg* cfg);
// The same, marking in *settled (one entry per point) the points that a
// further check under cfg would leave as they are.
absl::StatusOr<std::vector<PointRef>> ParseLPPoints(std::string_view body, const Cfg* cfg,
                                                    std::vector<bool>* settled);

// An error whose text holds ": " exactly once becomes "lineproto parse error:
// <text after it>"; others pass unchanged.
absl::Status SimplifyLPError(const absl::Status& err);

// t in nanoseconds under the precision; PrecDetect guesses by magnitude
// (negative counts as seconds). A product outside the point time range fails
// with the line-protocol time-range error rather than wrapping.
absl::StatusOr<int64_t> ScaleTime(int64_t t, Precision prec);

}  // namespace qv::point
