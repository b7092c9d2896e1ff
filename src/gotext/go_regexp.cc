/*
 * Gives Go's regexp results with RE2 as the engine: compiling with Go's error wording, then
 * matching, replacing and splitting in loops that step over empty matches as Go does. Matches run
 * on the text held by a GoRegexpSubject, and their offsets must go back through Original before
 * bytes are cut from the caller's string, as the two texts differ in length once a byte has been
 * replaced. Splitting takes its spans from AllMatches, while GoReplaceAllString keeps its own loop
 * and passes matches to Expand.
 */
#include "gotext/go_regexp.h"

#include <utility>

#include "absl/strings/str_format.h"
#include "base/go_utf8.h"

namespace qv::gotext {
namespace goregexp {
namespace {

std::string ErrorCodeText(RE2::ErrorCode code) {
  switch (code) {
    case RE2::ErrorMissingParen:
      return "missing closing )";
    case RE2::ErrorUnexpectedParen:
      return "unexpected )";
    case RE2::ErrorMissingBracket:
      return "missing closing ]";
    case RE2::ErrorBadEscape:
      return "invalid escape sequence";
    case RE2::ErrorRepeatSize:
      return "invalid repeat count";
    case RE2::ErrorRepeatOp:
      return "invalid nested repetition operator";
    case RE2::ErrorRepeatArgument:
      return "missing argument to repetition operator";
    case RE2::ErrorBadPerlOp:
      return "invalid or unsupported Perl syntax";
    case RE2::ErrorBadCharRange:
      return "invalid character class range";
    case RE2::ErrorBadCharClass:
      return "invalid character class";
    case RE2::ErrorTrailingBackslash:
      return "trailing backslash at end of expression";
    case RE2::ErrorBadUTF8:
      return "invalid UTF-8";
    case RE2::ErrorBadNamedCapture:
      return "invalid named capture";
    case RE2::ErrorPatternTooLarge:
      return "expression too large";
    default:
      return "invalid regular expression";
  }
}

absl::Status ParseError(std::string_view code, std::string_view arg) {
  return absl::InvalidArgumentError(absl::StrFormat("error parsing regexp: %s: `%s`", code, arg));
}

bool AllASCII(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

size_t RuneWidth(std::string_view text, size_t pos) {
  return pos < text.size() ? static_cast<size_t>(base::DecodeRune(text.substr(pos)).size) : 0;
}

// Takes the whole text and a start offset, not a shortened view, so that "^" and "\b" still see
// what comes before pos. Otherwise "^a" would match twice in "aa".
bool MatchAt(const RE2& re, std::string_view text, size_t pos, re2::StringPiece* groups, int n) {
  return re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED,
                  groups, n);
}

// The spans (offsets into the subject's text) of Go's FindAllStringIndex:
// an empty match right after the previous match is skipped.
std::vector<std::pair<size_t, size_t>> AllMatches(const RE2& re, std::string_view text, int n) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t pos = 0;
  bool have_prev = false;
  size_t prev_end = 0;
  while ((n < 0 || static_cast<int>(out.size()) < n) && pos <= text.size()) {
    re2::StringPiece m;
    if (!MatchAt(re, text, pos, &m, 1)) break;
    size_t begin = m.data() - text.data(), end = begin + m.size();
    bool accept = true;
    // An empty match at pos has to push pos on by a whole rune, or the loop would find it again
    // forever; at the end of the text the width is 0 and pos is set past the end to stop. "b*" on
    // "abc" gives (0,0), (1,2) and (3,3): the empty match at 2 touches the one before and is
    // dropped.
    if (end == pos) {
      if (have_prev && begin == prev_end) accept = false;
      size_t w = RuneWidth(text, pos);
      pos = w > 0 ? pos + w : text.size() + 1;
    } else {
      pos = end;
    }
    have_prev = true;
    prev_end = end;
    if (accept) out.emplace_back(begin, end);
  }
  return out;
}

bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Go's extract: a group name or number after "$"; false when malformed.
bool ExtractRef(std::string_view s, std::string_view* name, int* num, std::string_view* rest) {
  if (s.empty()) return false;
  bool brace = s[0] == '{';
  if (brace) s.remove_prefix(1);
  size_t i = 0;
  while (i < s.size() && IsNameByte(s[i])) ++i;
  if (i == 0) return false;
  *name = s.substr(0, i);
  if (brace) {
    if (i >= s.size() || s[i] != '}') return false;
    ++i;
  }
  *num = 0;
  for (char c : *name) {
    // The limit is tested before the next digit is added, so num stays at or below 999999999 and
    // can't overflow an int. A name such as "1a" also gets -1 and is then looked up as a group
    // name.
    if (c < '0' || c > '9' || *num >= 100000000) {
      *num = -1;
      break;
    }
    *num = *num * 10 + (c - '0');
  }
  // "0" alone is the whole match, but "01" is treated as a name, not as group 1.
  if ((*name)[0] == '0' && name->size() > 1) *num = -1;
  *rest = s.substr(i);
  return true;
}

void Expand(const RE2& re, std::string_view tmpl, const GoRegexpSubject& subject,
            const std::vector<re2::StringPiece>& groups, std::string* out) {
  while (!tmpl.empty()) {
    size_t dollar = tmpl.find('$');
    if (dollar == std::string_view::npos) break;
    out->append(tmpl.substr(0, dollar));
    tmpl.remove_prefix(dollar + 1);
    if (!tmpl.empty() && tmpl[0] == '$') {
      out->push_back('$');
      tmpl.remove_prefix(1);
      continue;
    }
    std::string_view name, rest;
    int num = -1;
    if (!ExtractRef(tmpl, &name, &num, &rest)) {
      // Only the "$" is written here and the text after it is scanned again, so "${1" comes out
      // unchanged.
      out->push_back('$');
      continue;
    }
    tmpl = rest;
    if (num < 0) {
      // The map is ordered by group number, so the first hit is the lowest group with that name.
      for (const auto& [group, group_name] : re.CapturingGroupNames()) {
        if (group_name == name) {
          num = group;
          break;
        }
      }
    }
    // A number beyond the last group adds nothing to the output, like an unknown name.
    if (num >= 0 && static_cast<size_t>(num) < groups.size()) {
      out->append(subject.Original(groups[num]));
    }
  }
  out->append(tmpl);
}

// Split(s, n) for n != 0.
std::vector<std::string> SplitN(const RE2& re, std::string_view s, int n) {
  // An empty text gives one empty piece, but with an empty pattern it goes on to the loop and
  // gives no pieces at all.
  if (!re.pattern().empty() && s.empty()) return {""};
  GoRegexpSubject subject(s);
  std::string_view text = subject.Text();
  std::vector<std::string> out;
  size_t beg = 0, end = 0;
  for (const auto& [mb, me] : AllMatches(re, text, n)) {
    if (n > 0 && static_cast<int>(out.size()) == n - 1) break;
    end = mb;
    // An empty match at offset 0 yields no piece, so "x*" on "abc" starts with "a" and not with
    // "". For n = 2 the limit of two matches passed to AllMatches is still enough: one may be lost
    // here and the other makes the cut.
    if (me != 0) {
      size_t from = subject.Original(beg), to = subject.Original(end);
      out.emplace_back(s.substr(from, to - from));
    }
    beg = me;
  }
  // end is where the last match used began. It equals the text's length only when that match was
  // empty and at the very end, and then nothing is left over; after "," on "a," it is 1, so the
  // final "" is added.
  if (end != text.size()) out.emplace_back(s.substr(subject.Original(beg)));
  return out;
}

}  // namespace
}  // namespace goregexp

absl::StatusOr<std::shared_ptr<const RE2>> CompileGoRegexp(const std::string& expr) {
  // \C matches a single byte in RE2 but is no escape in Go's syntax.
  for (size_t i = 0; i + 1 < expr.size(); ++i) {
    if (expr[i] != '\\') continue;
    if (expr[i + 1] == 'C') return goregexp::ParseError("invalid escape sequence", "\\C");
    // Skips the escaped character, so that an escaped backslash followed by a plain C is not taken
    // for \C.
    ++i;
  }
  RE2::Options opts;
  opts.set_log_errors(false);
  // Tries a budget of 8 MiB first and 64 MiB only if the pattern was too large for it; any other
  // error is final at once.
  for (int64_t mem : {int64_t{8} << 20, int64_t{64} << 20}) {
    opts.set_max_mem(mem);
    auto re = std::make_shared<const RE2>(expr, opts);
    if (re->ok()) return re;
    if (re->error_code() != RE2::ErrorPatternTooLarge) {
      return goregexp::ParseError(goregexp::ErrorCodeText(re->error_code()), re->error_arg());
    }
  }
  return goregexp::ParseError("expression too large", expr);
}

GoRegexpSubject::GoRegexpSubject(std::string_view text) : text_(text) {
  // Valid text is used in place and clean_ stays empty, which makes offsets map to themselves. The
  // view is kept either way, so the caller's text must outlive the subject.
  if (goregexp::AllASCII(text) || base::ValidUTF8(text)) return;
  Copy c;
  c.text.reserve(text.size() + 8);
  c.orig.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    base::DecodedRune r = base::DecodeRune(text.substr(i));
    // The size tells a bad byte from a real U+FFFD in the text, which takes three bytes and is
    // copied as it is.
    if (r.rune == base::kRuneError && r.size == 1) {
      c.text += "\xEF\xBF\xBD";
      // All three bytes of the replacement point to the one bad byte. For "a\xff" followed by "b",
      // orig is 0, 1, 1, 1, 2, 3, so the span 1 to 4 maps back to 1 to 2.
      c.orig.insert(c.orig.end(), 3, i);
    } else {
      c.text.append(text.substr(i, r.size));
      for (int k = 0; k < r.size; ++k) c.orig.push_back(i + k);
    }
    i += r.size;
  }
  // The entry for the end lets a span that reaches the end of the text be mapped.
  c.orig.push_back(text.size());
  clean_ = std::move(c);
}

std::string_view GoRegexpSubject::Original(re2::StringPiece span) const {
  // RE2 leaves the data pointer null for a group that took no part in the match, and no offset can
  // be worked out from that.
  if (span.data() == nullptr) return {};
  size_t begin = span.data() - Text().data();
  size_t from = Original(begin), to = Original(begin + span.size());
  return text_.substr(from, to - from);
}

bool GoMatchString(const RE2& re, std::string_view s) {
  GoRegexpSubject subject(s);
  return goregexp::MatchAt(re, subject.Text(), 0, nullptr, 0);
}

std::string GoReplaceAllString(const RE2& re, std::string_view src, std::string_view tmpl,
                               size_t max_len) {
  GoRegexpSubject subject(src);
  std::string_view text = subject.Text();
  const int ngroups = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> groups(ngroups);
  std::string out;
  size_t last_end = 0, search = 0;
  while (search <= text.size()) {
    if (!goregexp::MatchAt(re, text, search, groups.data(), ngroups)) break;
    size_t begin = groups[0].data() - text.data(), end = begin + groups[0].size();
    out.append(src.substr(subject.Original(last_end),
                          subject.Original(begin) - subject.Original(last_end)));
    // No replacement for an empty match right after the previous match.
    if (end > last_end || begin == 0) goregexp::Expand(re, tmpl, subject, groups, &out);
    // Checked after each match only; the text after the last match is added without a check.
    if (out.size() > max_len) return out;
    last_end = end;
    size_t width = goregexp::RuneWidth(text, search);
    // Goes on to the end of the match, but by at least one rune, or one step at the end of the
    // text where the width is 0, so an empty match can't stall the loop. For "b*" on "abc" search
    // runs 0, 1, 2, 3, 4 and the result with "x" is "xaxcx".
    if (search + width > end) {
      search += width;
    } else if (search + 1 > end) {
      ++search;
    } else {
      search = end;
    }
  }
  out.append(src.substr(subject.Original(last_end)));
  return out;
}

std::vector<std::string> GoSplit(const RE2& re, std::string_view s) {
  return goregexp::SplitN(re, s, -1);
}

std::vector<std::string> GoSplit2(const RE2& re, std::string_view s) {
  return goregexp::SplitN(re, s, 2);
}

}  // namespace qv::gotext
