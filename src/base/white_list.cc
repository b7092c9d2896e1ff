/*
 * Turns a text into an exact or a regular-expression item and tests values against such items; a
 * null re_ marks the exact kind.
 */
#include "base/white_list.h"

#include "absl/strings/ascii.h"
#include "base/strview.h"
#include "re2/re2.h"

namespace qv::base {

namespace {
constexpr std::string_view kRegexPrefix = "reg:";
}  // namespace

bool WhiteListItem::Match(std::string_view text) const {
  if (re_ == nullptr) return text == s_;
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

absl::StatusOr<WhiteListItem> NewWhiteListItem(std::string_view text) {
  const std::string_view trimmed = ToStd(absl::StripAsciiWhitespace(ToAbsl(text)));
  // The prefix is case-sensitive: "REG:cpu" becomes an exact item.
  if (!trimmed.starts_with(kRegexPrefix)) return WhiteListItem(std::string(trimmed), nullptr);

  std::string pattern(trimmed.substr(kRegexPrefix.size()));
  RE2::Options options;
  // The compile error travels in the returned status, so RE2 need not log it too.
  options.set_log_errors(false);
  // Copies of the item share this one compiled pattern.
  auto re = std::make_shared<const RE2>(pattern, options);
  if (!re->ok()) return absl::InvalidArgumentError(re->error());
  return WhiteListItem(std::move(pattern), std::move(re));
}

bool WhiteListMatched(std::span<const WhiteListItem> items, std::string_view text) {
  for (const WhiteListItem& item : items) {
    if (item.Match(text)) return true;
  }
  // An empty list matches nothing.
  return false;
}

}  // namespace qv::base
