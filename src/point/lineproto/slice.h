#pragma once
// Bytes that either refer into a caller's buffer (the parser's zero-copy
// case) or are owned. Copies and moves keep both cases valid: an owned slice
// copies its bytes, a referring one keeps referring.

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
    s.owned_ = true;
    return s;
  }
  std::string_view view() const { return owned_ ? std::string_view(own_) : ref_; }

 private:
  std::string own_;
  std::string_view ref_;
  bool owned_ = false;
};

}  // namespace qv::point::lineproto
