#pragma once
// A pull stream of bytes: the installer's downloads, gzip layer and tar reader
// and the Prometheus text parser read through it, so a large input streams
// without being held whole in memory.

#include <cstddef>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::base {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to n bytes into buf; 0 only at the end of the stream.
  virtual absl::StatusOr<size_t> Read(char* buf, size_t n) = 0;
};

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

}  // namespace qv::base
