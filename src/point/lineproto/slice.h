#pragma once
// Bytes that either refer into a caller's buffer (the parser's zero-copy
// case), are owned, or lie in a buffer shared by several slices (the parser
// keeps rewritten keys of one body together). Copies and moves keep every
// case valid: an owned slice copies its bytes, a referring one keeps
// referring, a shared one keeps its buffer alive.

#include <memory>
#include <string>
#include <string_view>

namespace qv::point::lineproto {

class Slice {
 public:
  Slice() = default;
  static Slice Ref(std::string_view bytes) {
    Slice s;
    s.ref_ = bytes;
    return s;
  }
  static Slice Own(std::string bytes) {
    Slice s;
    s.own_ = std::move(bytes);
    return s;
  }
  // bytes must lie in the memory `buffer` keeps, which never changes again.
  static Slice Shared(std::shared_ptr<const void> buffer, std::string_view bytes) {
    Slice s;
    s.ref_ = bytes;
    s.shared_ = std::move(buffer);
    return s;
  }
  // A referring slice keeps a view of its bytes; an owned one keeps none and
  // shows its string.
  std::string_view view() const { return ref_.data() != nullptr ? ref_ : std::string_view(own_); }

 private:
  std::string own_;
  std::string_view ref_;
  std::shared_ptr<const void> shared_;
};

}  // namespace qv::point::lineproto
