#pragma once
// Text that a record seldom carries (a field's unit and description). It
// reads as a std::string, but empty it costs one pointer instead of a whole
// string: a point's fields are made by the thousand for every write, and
// their size is what each write touches.

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace qv::point {

class RareText {
 public:
  RareText() = default;
  // An empty text copies as the null it is, without a string in between.
  RareText(const RareText& o) : text_(o.text_ ? std::make_unique<std::string>(*o.text_) : nullptr) {}
  RareText(RareText&&) noexcept = default;
  RareText& operator=(const RareText& o) { return o.text_ ? *this = *o.text_ : (clear(), *this); }
  RareText& operator=(RareText&&) noexcept = default;
  RareText& operator=(std::string s) {
    if (s.empty()) {
      text_.reset();
    } else if (text_) {
      *text_ = std::move(s);
    } else {
      text_ = std::make_unique<std::string>(std::move(s));
    }
    return *this;
  }
  void assign(std::string_view s) { *this = std::string(s); }
  void clear() { text_.reset(); }

  const std::string& str() const { return text_ ? *text_ : Empty(); }
  operator const std::string&() const { return str(); }  // NOLINT: reads as the text
  operator std::string_view() const { return str(); }    // NOLINT
  bool empty() const { return !text_; }
  size_t size() const { return text_ ? text_->size() : 0; }

  friend bool operator==(const RareText& a, const RareText& b) { return a.str() == b.str(); }
  friend bool operator==(const RareText& a, std::string_view b) { return a.str() == b; }
  friend std::ostream& operator<<(std::ostream& os, const RareText& t) { return os << t.str(); }

 private:
  static const std::string& Empty() {
    static const std::string* const empty = new std::string();
    return *empty;
  }

  std::unique_ptr<std::string> text_;  // null when empty
};

}  // namespace qv::point
