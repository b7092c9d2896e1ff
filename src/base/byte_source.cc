/*
 * Reads from a descriptor or from text in memory.
 */
#include "base/byte_source.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"

namespace qv::base {

absl::StatusOr<size_t> FdSource::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    // A signal that interrupts the read is no failure, so the loop tries again.
    if (errno != EINTR) return absl::ErrnoToStatus(errno, "read");
  }
}

absl::StatusOr<size_t> StringSource::Read(char* buf, size_t n) {
  // Once the text is used up k is 0, which marks the end.
  size_t k = std::min(n, data_.size());
  std::memcpy(buf, data_.data(), k);
  data_.remove_prefix(k);
  return k;
}

}  // namespace qv::base
