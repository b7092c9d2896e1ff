/*
 * Builds the disk cache's errors and makes them recognisable later. A fixed cause carries its text
 * twice, as the message and as a payload. The Wrap functions put a cause inside a CacheError, and
 * ToStatus renders that as one message while carrying the cause's code and payloads over. Is looks
 * at code and payload and not at the message, so wrapping can lengthen the text without hiding the
 * cause. A converted status can be the cause of another CacheError, which is how chains grow.
 */
#include "diskcache/errors.h"

#include <cstring>
#include <optional>
#include <vector>

#include "absl/strings/cord.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/strview.h"

namespace qv::diskcache {
namespace {

// Payload key under which the fixed cause of an error chain travels.
constexpr char kFixedCauseUrl[] = "qv.diskcache/fixed-cause";

// The text doubles as the identity of the cause: two fixed causes with the same code and the same
// text would be indistinguishable to Is.
absl::Status Fixed(absl::StatusCode code, const char* text) {
  absl::Status s(code, text);
  s.SetPayload(kFixedCauseUrl, absl::Cord(text));
  return s;
}

std::string CallerOf(const std::source_location& where) {
  std::string_view file = where.file_name();
  if (file.empty()) return "";
  auto slash = file.rfind('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  return absl::StrFormat("%s:%d", file, where.line());
}

}  // namespace

absl::Status ErrNoData() { return Fixed(absl::StatusCode::kNotFound, "no data"); }
absl::Status ErrCacheFull() { return Fixed(absl::StatusCode::kResourceExhausted, "cache full"); }
absl::Status ErrTooLargeData() {
  return Fixed(absl::StatusCode::kInvalidArgument, "too large data");
}
absl::Status ErrTooSmallReadBuffer() {
  return Fixed(absl::StatusCode::kInvalidArgument, "too small read buffer");
}
absl::Status ErrUnexpectedReadSize() {
  return Fixed(absl::StatusCode::kDataLoss, "unexpected read size");
}
absl::Status ErrInvalidStreamSize() {
  return Fixed(absl::StatusCode::kInvalidArgument, "invalid stream size");
}
absl::Status ErrInvalidDataFileName() {
  return Fixed(absl::StatusCode::kFailedPrecondition, "invalid datafile name");
}
absl::Status ErrInvalidDataFileNameSuffix() {
  return Fixed(absl::StatusCode::kFailedPrecondition, "invalid datafile name suffix");
}

// The code alone cannot decide, since several fixed causes share kInvalidArgument; the payload
// tells them apart. A status without the payload matches nothing, whatever its message says.
bool Is(const absl::Status& status, const absl::Status& fixed) {
  if (status.code() != fixed.code()) return false;
  auto mine = status.GetPayload(kFixedCauseUrl);
  auto theirs = fixed.GetPayload(kFixedCauseUrl);
  return mine && theirs && *mine == *theirs;
}

absl::Status SysError(std::string_view call, std::string_view file, int err) {
  // The code follows from err, so ENOENT becomes kNotFound and callers can test for a missing file
  // with absl::IsNotFound.
  return absl::Status(absl::ErrnoToStatusCode(err),
                      absl::StrFormat("%s %s: %s", call, file, std::strerror(err)));
}

CacheError::CacheError(std::string_view operation, absl::Status cause, std::string details,
                       std::source_location where)
    : operation_(operation),
      details_(std::move(details)),
      cause_(std::move(cause)),
      caller_(CallerOf(where)) {}

CacheError& CacheError::WithPath(std::string_view path) {
  path_ = path;
  return *this;
}

CacheError& CacheError::WithFile(std::string_view file) {
  file_ = file;
  return *this;
}

CacheError& CacheError::WithDetails(std::string_view details) {
  // Details "a" followed by "b" become "a: b"; a first detail is stored without a separator.
  details_ = details_.empty() ? std::string(details) : absl::StrFormat("%s: %s", details_, details);
  return *this;
}

std::string CacheError::Error() const {
  // The order of the pushes is the order in the message, and the tests compare that text. Empty
  // parts are skipped, so they leave no double spaces.
  std::vector<std::string> parts{operation_};
  if (!path_.empty()) parts.push_back("path=" + path_);
  if (!file_.empty()) parts.push_back("file=" + file_);
  if (!details_.empty()) parts.push_back(details_);
  std::string text =
      absl::StrFormat("diskcache %s: %s", absl::StrJoin(parts, " "), base::ToStd(cause_.message()));
  if (!caller_.empty()) text = absl::StrFormat("%s (caller: %s)", text, caller_);
  return text;
}

absl::Status CacheError::ToStatus() const {
  // An OK status cannot hold a message or payloads, so a CacheError built around an OK cause
  // becomes kUnknown and stays a failure.
  absl::StatusCode code = cause_.ok() ? absl::StatusCode::kUnknown : cause_.code();
  absl::Status s(code, Error());
  // Without this copy the fixed cause would be lost at the first wrap and Is would return false
  // for the outer status.
  cause_.ForEachPayload(
      [&s](absl::string_view url, const absl::Cord& value) { s.SetPayload(url, value); });
  return s;
}

CacheError NewCacheError(std::string_view operation, absl::Status cause, std::string_view details,
                         Loc where) {
  // where is passed on from the caller's default argument; calling Loc::current() here would name
  // this file in every error.
  return CacheError(operation, std::move(cause), std::string(details), where);
}

CacheError WrapPutError(absl::Status cause, std::string_view path, int64_t data_size, Loc where) {
  // WithPath returns an lvalue reference to the temporary. std::move lets the return value be
  // moved out of it, before it dies, instead of copied.
  return std::move(
      CacheError(kOpPut, std::move(cause), absl::StrFormat("data_size=%d", data_size), where)
          .WithPath(path));
}

CacheError WrapGetError(absl::Status cause, std::string_view path, std::string_view file,
                        Loc where) {
  // An empty file is allowed and is left out of the message.
  return std::move(CacheError(kOpGet, std::move(cause), "", where).WithPath(path).WithFile(file));
}

CacheError WrapRotateError(absl::Status cause, std::string_view path, std::string_view old_name,
                           std::string_view new_name, Loc where) {
  return std::move(CacheError(kOpRotate, std::move(cause),
                              absl::StrFormat("old=%s -> new=%s", old_name, new_name), where)
                       .WithPath(path));
}

CacheError WrapOpenError(absl::Status cause, std::string_view path, Loc where) {
  return std::move(CacheError(kOpOpen, std::move(cause), "", where).WithPath(path));
}

CacheError WrapCloseError(absl::Status cause, std::string_view path, std::string_view fd_type,
                          Loc where) {
  return std::move(
      CacheError(kOpClose, std::move(cause), absl::StrFormat("fd_type=%s", fd_type), where)
          .WithPath(path));
}

CacheError WrapLockError(absl::Status cause, std::string_view path, int pid, Loc where) {
  return std::move(
      CacheError(kOpLock, std::move(cause), absl::StrFormat("pid=%d", pid), where).WithPath(path));
}

CacheError WrapPosError(absl::Status cause, std::string_view path, int64_t seek, Loc where) {
  return std::move(
      CacheError(kOpPos, std::move(cause), absl::StrFormat("seek=%d", seek), where).WithPath(path));
}

CacheError WrapFileOperationError(std::string_view operation, absl::Status cause,
                                  std::string_view path, std::string_view file, Loc where) {
  return std::move(
      CacheError(operation, std::move(cause), "", where).WithPath(path).WithFile(file));
}

}  // namespace qv::diskcache
