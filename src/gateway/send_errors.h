#pragma once
// The fixed errors of endpoint sends, which the flush workers test for to
// decide whether a body is done, dropped or kept for a later try.

#include <string_view>

#include <string>

#include "absl/status/status.h"
#include "net/http.h"

namespace qv::gateway {

inline constexpr std::string_view kErrWritePoint4xx = "write point 4xx";
inline constexpr std::string_view kErrNoResponse = "no response and request maybe terminated";
inline constexpr std::string_view kErrDirtyUpload = "dirty upload data";
inline constexpr std::string_view kErrInternal = "endpoint internal error";
inline constexpr std::string_view kErrAllRetryFailed = "all-retry-failed";
inline constexpr std::string_view kErrTokenRefused = "token refused";

absl::Status ErrWritePoint4xx();
absl::Status ErrNoResponse();
// The gateway refused the token (401, or 403 other than over data usage):
// the body is kept for a retry, since a corrected token makes it deliverable.
absl::Status ErrTokenRefused();
bool IsTokenRefused(const absl::Status& s);
// "dirty upload data: " followed by the cause.
absl::Status DirtyUpload(const absl::Status& cause);

bool IsWritePoint4xx(const absl::Status& s);
bool IsDirtyUpload(const absl::Status& s);
// The cause can never succeed: a malformed header name or value, or a URL
// scheme the client does not speak.
bool IsDirtyUploadError(const absl::Status& s);

// The reason phrase of an answer's status line ("503 Service Unavailable").
std::string StatusTextOf(const net::Response& r);

}  // namespace qv::gateway
