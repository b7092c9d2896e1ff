#pragma once
// Request-body decompressors, one per content encoding the HTTP API accepts
// ("gzip", "deflate", "br", "zstd"), plus the snappy blocks of
// Prometheus remote write. Each turns a whole compressed body into a
// new plain body and leaves the input alone. A body that would expand past
// `max_out` bytes stops there with BodyTooLargeError (base/body_limit.h), so a
// small hostile body cannot exhaust memory. Any other failure (bad header,
// corrupt or truncated data) is an error and no data.
//
// UnGZip reads every member of a multi-member body as one stream.
// UnDeflateZip reads raw deflate; a leading two-byte zlib header is skipped
// and the zlib trailer ignored. UnZstdZip reads concatenated frames.
// With a hold, every growth of the plain body is first taken from the body
// budget (base/body_budget.h); when it does not come free in time the call
// fails with BudgetExhaustedError. Sizes a body declares (the gzip trailer,
// the zstd frame header) only size the first allocation, and only as far as
// the compressed bytes could expand.
// Decoder states are pooled and reset for each body, so concurrent callers
// reuse them; a failed call leaves nothing behind for the next one.

#include <cstddef>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "web/body_budget.h"
#include "web/body_limit.h"

namespace qv::web {

absl::StatusOr<std::string> UnGZip(std::string_view body, size_t max_out = kDefaultMaxBodySize,
                                   BudgetHold* hold = nullptr);
absl::StatusOr<std::string> UnDeflateZip(std::string_view body,
                                         size_t max_out = kDefaultMaxBodySize,
                                         BudgetHold* hold = nullptr);
absl::StatusOr<std::string> UnBrotliZip(std::string_view body, size_t max_out = kDefaultMaxBodySize,
                                        BudgetHold* hold = nullptr);
absl::StatusOr<std::string> UnZstdZip(std::string_view body, size_t max_out = kDefaultMaxBodySize,
                                      BudgetHold* hold = nullptr);

// One snappy block (the raw format, no framing) into *out, reusing its
// storage. The block's declared length is checked before anything is
// allocated: over `max_out` is BodyTooLargeError; more than the block's bytes
// can expand to is corrupt input; with a hold it is taken from the body
// budget first. A block that does not decode is an error and *out is left
// empty.
absl::Status UnSnappy(std::string_view block, std::string* out,
                      size_t max_out = kDefaultMaxBodySize, BudgetHold* hold = nullptr);

// True when a zlib (RFC 1950) header starts the body: the two bytes are
// skipped by UnDeflateZip. A body of two bytes or fewer never has one.
bool HasZlibHeader(std::string_view body);

}  // namespace qv::web
