#pragma once
// What a program wrote to one of its outputs, kept to its first and last
// bytes: a script that writes without end costs a fixed amount of memory,
// and what it wrote first and last (the usual place of its errors) stays.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::upgrader {

class BoundedOutput {
 public:
  // Keeps up to `keep` bytes of the start and as many of the end.
  explicit BoundedOutput(size_t keep = 32 * 1024) : keep_(keep) {}

  void Append(std::string_view data);
  bool empty() const { return head_.empty(); }
  // Bytes written in all.
  uint64_t size() const { return head_.size() + dropped_ + tail_.size(); }
  // The start, then "\n... N bytes left out ...\n" when bytes were dropped,
  // then the end: the whole output when it fits.
  std::string Text() const;
  // The last `n` bytes of the output (fewer when fewer were kept).
  std::string Last(size_t n) const;

 private:
  size_t keep_;
  std::string head_, tail_;  // tail_ grows to twice keep_, then drops its front
  uint64_t dropped_ = 0;
};

}  // namespace qv::upgrader
