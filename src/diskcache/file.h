#pragma once
// Thin owners of file descriptors and the few system calls the cache needs.
// Failures come back as SysError statuses naming the call and the file.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace qv::diskcache {

class File {
 public:
  File() = default;
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens path with O_CLOEXEC added to flags.
  static absl::StatusOr<File> Open(const std::string& path, int flags, mode_t mode = 0);

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }

  // Writes all of a and then all of b (one writev where possible).
  absl::Status Append(std::string_view a, std::string_view b = {});
  // Reads up to n bytes at offset; fewer only at the end of the file.
  absl::StatusOr<size_t> ReadAt(char* buf, size_t n, int64_t offset) const;
  absl::Status Truncate(int64_t size);
  absl::Status Sync();
  absl::StatusOr<int64_t> Size() const;
  absl::Status Close();

 private:
  int fd_ = -1;
  std::string path_;
};

// Size of the file at path (lstat), or the error; ENOENT comes back as kNotFound.
absl::StatusOr<int64_t> FileSize(const std::string& path);
absl::StatusOr<std::string> ReadWholeFile(const std::string& path);
// Creates dir and its missing parents with mode.
absl::Status MkdirAll(const std::string& dir, mode_t mode);

// Little-endian 32-bit header helpers.
inline void PutLE32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
inline uint32_t GetLE32(const char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

}  // namespace qv::diskcache
