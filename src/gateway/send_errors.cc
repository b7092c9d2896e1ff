#include "gateway/send_errors.h"

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "base/strview.h"
#include "net/http.h"

namespace qv::gateway {

absl::Status ErrWritePoint4xx() { return absl::FailedPreconditionError(base::ToAbsl(kErrWritePoint4xx)); }
absl::Status ErrTokenRefused() {
  return absl::PermissionDeniedError(base::ToAbsl(kErrTokenRefused));
}
bool IsTokenRefused(const absl::Status& s) {
  return !s.ok() && s.message() == base::ToAbsl(kErrTokenRefused);
}
absl::Status ErrNoResponse() { return absl::UnavailableError(base::ToAbsl(kErrNoResponse)); }
absl::Status DirtyUpload(const absl::Status& cause) {
  return absl::InvalidArgumentError(absl::StrCat(base::ToAbsl(kErrDirtyUpload), ": ", cause.message()));
}

bool IsWritePoint4xx(const absl::Status& s) {
  return !s.ok() && s.message() == base::ToAbsl(kErrWritePoint4xx);
}
bool IsDirtyUpload(const absl::Status& s) {
  return !s.ok() && absl::StartsWith(s.message(), absl::StrCat(base::ToAbsl(kErrDirtyUpload), ": "));
}
bool IsDirtyUploadError(const absl::Status& s) {
  return !s.ok() && (net::IsInvalidHeaderError(s) || net::IsUnsupportedProtocolError(s));
}

std::string StatusTextOf(const net::Response& r) {
  size_t sp = r.status.find(' ');
  return sp == std::string::npos ? "" : r.status.substr(sp + 1);
}

}  // namespace qv::gateway
