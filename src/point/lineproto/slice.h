#pragma once
// Bytes that either refer into a caller's buffer (the parser's zero-copy
// case) or lie in a buffer the slice shares ownership of (bytes of its own,
// or a buffer the parser fills with rewritten keys for many points). The
// bytes never change, so a copy shares them, and copies and moves keep every
// case valid: a referring slice keeps referring, a sharing one keeps its
// buffer alive. A slice is two words and a shared pointer, cheap to move.

#include <memory>
#include <string>
#include <string_view>

namespace qv::point::lineproto {

class Slice {
 public:
  Slice() = default;
  static Slice Ref(std::string_view bytes) {
    Slice s;
    s.bytes_ = bytes;
    return s;
  }
  static Slice Own(std::string bytes) {
    auto buffer = std::make_shared<const std::string>(std::move(bytes));
    return Shared(buffer, *buffer);
  }
  // bytes must lie in the memory `buffer` keeps, which never changes again.
  static Slice Shared(std::shared_ptr<const void> buffer, std::string_view bytes) {
    Slice s;
    s.bytes_ = bytes;
    s.buffer_ = std::move(buffer);
    return s;
  }
  std::string_view view() const { return bytes_; }

 private:
  std::string_view bytes_;
  std::shared_ptr<const void> buffer_;
};

}  // namespace qv::point::lineproto
