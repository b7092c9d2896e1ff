/*
 * Loops over write(2), stepping past the bytes taken and repeating interrupted calls, until
 * nothing is left.
 */
#include "installer/byte_source.h"

#include <unistd.h>

#include <cerrno>

namespace qv::installer {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    data.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

}  // namespace qv::installer
