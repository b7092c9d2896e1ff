#pragma once
// A pull stream of bytes: the downloader's files, the gzip layer and the tar
// reader all read through it, so an archive streams from disk to the files it
// holds without being held whole in memory.

#include <cstddef>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::installer {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to n bytes into buf; 0 only at the end of the stream.
  virtual absl::StatusOr<size_t> Read(char* buf, size_t n) = 0;
};

// Writes all of data to fd (retrying short writes); false with errno set on
// failure.
bool WriteAll(int fd, std::string_view data);

// Reads an open descriptor (not closed by the source).
class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  absl::StatusOr<size_t> Read(char* buf, size_t n) override;

 private:
  int fd_;
};

// Reads a text held by the caller.
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string_view data) : data_(data) {}
  absl::StatusOr<size_t> Read(char* buf, size_t n) override;

 private:
  std::string_view data_;
};

}  // namespace qv::installer
