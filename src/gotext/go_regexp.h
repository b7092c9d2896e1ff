#pragma once
// Go's regexp package over RE2, for callers whose results must match a Go
// peer: compiling with Go's error texts ("error parsing regexp: missing
// closing ): `(a`"), and the matching loops of MatchString, ReplaceAllString
// (with Expand's template: $1, ${1}, $name, ${name}, $$) and Split.
//
// Go matches each byte that is not valid UTF-8 as U+FFFD, where RE2 stops at
// it; GoRegexpSubject runs the match on a copy with such bytes replaced and
// maps offsets back, so results hold the original bytes.
//
// Template names are read over ASCII letters, digits and "_" (Go also reads
// non-ASCII letters and digits into a name). A name that no group has, or a
// group that took no part, expands to nothing; a name shared by several
// groups reads the first of them.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "re2/re2.h"

namespace qv::gotext {

absl::StatusOr<std::shared_ptr<const re2::RE2>> CompileGoRegexp(const std::string& expr);

// The text a match runs on.
class GoRegexpSubject {
 public:
  explicit GoRegexpSubject(std::string_view text);
  // What RE2 sees: the text itself when it is valid UTF-8, else the copy.
  std::string_view Text() const { return clean_ ? std::string_view(clean_->text) : text_; }
  // The offset in the original text of an offset into Text().
  size_t Original(size_t offset) const { return clean_ ? clean_->orig[offset] : offset; }
  // The original bytes of a span of Text(); an unset span gives "".
  std::string_view Original(re2::StringPiece span) const;

 private:
  struct Copy {
    std::string text;
    std::vector<size_t> orig;  // original offset of each byte of text, and of its end
  };
  std::string_view text_;
  std::optional<Copy> clean_;
};

bool GoMatchString(const re2::RE2& re, std::string_view s);
// Stops once the text passes max_len: a longer result than max_len means the
// whole one would be longer still.
std::string GoReplaceAllString(const re2::RE2& re, std::string_view src, std::string_view tmpl,
                               size_t max_len = std::string::npos);
// Split(s, -1): the texts between the matches.
std::vector<std::string> GoSplit(const re2::RE2& re, std::string_view s);
// SplitN(s, 2) as kv pairs use it: the text before the first match and the
// rest after it; one element when nothing matches.
std::vector<std::string> GoSplit2(const re2::RE2& re, std::string_view s);

}  // namespace qv::gotext
