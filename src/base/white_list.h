#pragma once
// White-list items: an exact text, or with the prefix "reg:" a regular
// expression in RE2 syntax that matches anywhere in the text (unanchored
// unless the pattern anchors itself). A pattern that does not compile is an
// error for the caller to report; the entry is then left out. Items are
// read-only after construction and may be shared between threads.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace re2 {
class RE2;
}

namespace qv::base {

class WhiteListItem {
 public:
  bool IsRegex() const { return re_ != nullptr; }
  bool Match(std::string_view text) const;
  // The exact text, or the pattern without its prefix.
  const std::string& Text() const { return s_; }

 private:
  friend absl::StatusOr<WhiteListItem> NewWhiteListItem(std::string_view text);
  WhiteListItem(std::string s, std::shared_ptr<const re2::RE2> re)
      : s_(std::move(s)), re_(std::move(re)) {}

  std::string s_;
  std::shared_ptr<const re2::RE2> re_;
};

// Trims white space at both ends, then reads "reg:<pattern>" (the pattern not
// trimmed again) or an exact text.
absl::StatusOr<WhiteListItem> NewWhiteListItem(std::string_view text);

// True when any item matches; items are tried in order.
bool WhiteListMatched(std::span<const WhiteListItem> items, std::string_view text);

}  // namespace qv::base
