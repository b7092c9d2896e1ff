#pragma once
// Errors of the disk cache.
//
// Every failure is a CacheError: the operation, the cache directory, the file
// and what was being done, in front of the cause. It turns into an
// absl::Status whose message is Error() and whose code is the cause's. The
// fixed causes (ErrNoData, ErrCacheFull, ...) travel as a payload through any
// number of wraps, so Is(status, ErrCacheFull()) holds for a put refused deep
// inside a nested error.

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace qv::diskcache {

// Operation names of CacheError.
inline constexpr std::string_view kOpPut = "Put";
inline constexpr std::string_view kOpStreamPut = "StreamPut";
inline constexpr std::string_view kOpGet = "Get";
inline constexpr std::string_view kOpRotate = "Rotate";
inline constexpr std::string_view kOpOpen = "Open";
inline constexpr std::string_view kOpClose = "Close";
inline constexpr std::string_view kOpLock = "Lock";
inline constexpr std::string_view kOpPos = "Pos";
inline constexpr std::string_view kOpSwitch = "Switch";
inline constexpr std::string_view kOpCreate = "Create";
inline constexpr std::string_view kOpRead = "Read";
inline constexpr std::string_view kOpWrite = "Write";
inline constexpr std::string_view kOpSeek = "Seek";
inline constexpr std::string_view kOpStat = "Stat";
inline constexpr std::string_view kOpRemove = "Remove";
inline constexpr std::string_view kOpSync = "Sync";

// The fixed causes. Each call returns an equal value.
absl::Status ErrNoData();                     // "no data"
absl::Status ErrCacheFull();                  // "cache full"
absl::Status ErrTooLargeData();               // "too large data"
absl::Status ErrTooSmallReadBuffer();         // "too small read buffer"
absl::Status ErrUnexpectedReadSize();         // "unexpected read size"
absl::Status ErrInvalidStreamSize();          // "invalid stream size"
absl::Status ErrInvalidDataFileName();        // "invalid datafile name"
absl::Status ErrInvalidDataFileNameSuffix();  // "invalid datafile name suffix"

// True when status is the fixed cause itself or any wrap of it.
bool Is(const absl::Status& status, const absl::Status& fixed);
inline bool IsNoData(const absl::Status& s) { return Is(s, ErrNoData()); }
inline bool IsCacheFull(const absl::Status& s) { return Is(s, ErrCacheFull()); }

// A system call's failure: "<call> <file>: <strerror>" with the errno's code.
absl::Status SysError(std::string_view call, std::string_view file, int err);

class CacheError {
 public:
  CacheError(std::string_view operation, absl::Status cause, std::string details,
             std::source_location where);

  CacheError& WithPath(std::string_view path);
  CacheError& WithFile(std::string_view file);
  // Appends "<old>: <details>", or sets the details when there were none.
  CacheError& WithDetails(std::string_view details);

  const std::string& Operation() const { return operation_; }
  const std::string& Path() const { return path_; }
  const std::string& File() const { return file_; }
  const std::string& Details() const { return details_; }
  const std::string& Caller() const { return caller_; }
  const absl::Status& Unwrap() const { return cause_; }

  // "diskcache <op> [path=..] [file=..] [details]: <cause> (caller: file.cc:N)"
  std::string Error() const;
  absl::Status ToStatus() const;
  operator absl::Status() const { return ToStatus(); }  // NOLINT: errors flow as Status

 private:
  std::string operation_;
  std::string path_;
  std::string file_;
  std::string details_;
  absl::Status cause_;
  std::string caller_;
};

using Loc = std::source_location;

CacheError NewCacheError(std::string_view operation, absl::Status cause, std::string_view details,
                         Loc where = Loc::current());
CacheError WrapPutError(absl::Status cause, std::string_view path, int64_t data_size,
                        Loc where = Loc::current());
CacheError WrapGetError(absl::Status cause, std::string_view path, std::string_view file,
                        Loc where = Loc::current());
CacheError WrapRotateError(absl::Status cause, std::string_view path, std::string_view old_name,
                           std::string_view new_name, Loc where = Loc::current());
CacheError WrapOpenError(absl::Status cause, std::string_view path, Loc where = Loc::current());
CacheError WrapCloseError(absl::Status cause, std::string_view path, std::string_view fd_type,
                          Loc where = Loc::current());
CacheError WrapLockError(absl::Status cause, std::string_view path, int pid,
                         Loc where = Loc::current());
CacheError WrapPosError(absl::Status cause, std::string_view path, int64_t seek,
                        Loc where = Loc::current());
CacheError WrapFileOperationError(std::string_view operation, absl::Status cause,
                                  std::string_view path, std::string_view file,
                                  Loc where = Loc::current());

}  // namespace qv::diskcache
