/*
 * Rewrites a SQL statement in one pass from left to right, copying its structure and putting "?"
 * in place of literal values. Run picks the kind of token from the current byte and the one after
 * it, lets a helper find where the token ends, and hands it to Emit. Emit writes the pending blank
 * and the token and keeps the record of open parentheses, which CloseGroup uses to shorten lists
 * of literals. The last token's kind and the blank flag also steer Run, which needs them to tell a
 * sign from an operator and a bracketed name from an index. The branches in Run are tried in
 * order, so the special forms must stay ahead of the general ones.
 */
#include "textproc/sql_obfuscate.h"

#include <vector>

#include "absl/strings/str_cat.h"
#include "base/ascii.h"
#include "base/strview.h"

namespace qv::textproc {
namespace sqlobf {
namespace {

enum class Tok { kWord, kLiteral, kPunct, kOpen, kClose, kComma, kParam };

// Bytes from 0x80 up count as word bytes, so names in UTF-8 are kept whole.
bool IsWordByte(char c) {
  auto u = static_cast<unsigned char>(c);
  return base::IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == '$' || u >= 0x80;
}
bool IsWordStart(char c) { return IsWordByte(c) && !base::IsAsciiDigit(c) && c != '$'; }
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The message carries only the kind of token and its byte offset, none of the statement's text.
absl::Status Unterminated(std::string_view what, size_t at) {
  return absl::InvalidArgumentError(absl::StrCat("unterminated ", base::ToAbsl(what), " at offset ", at));
}

// Serves for one Run, which moves the output away. It holds only a view, so the statement must
// outlive it.
class Obfuscator {
 public:
  explicit Obfuscator(std::string_view sql) : s_(sql) {}
  absl::StatusOr<std::string> Run();

 private:
  // The end of a quoted text whose opening quote is at `open`, or npos.
  // `backslash` lets a backslash escape the next byte.
  size_t QuoteEnd(size_t open, char quote, bool backslash) const;
  // A string literal at i (its opening quote at q): the end, or npos.
  size_t StringEnd(size_t q) const {
    // Tries backslashes as escapes first and as plain characters only if no end is found. In 'C:\'
    // AS path the first reading skips the closing quote and runs off the end; the second ends at
    // it.
    size_t end = QuoteEnd(q, '\'', true);
    return end != std::string_view::npos ? end : QuoteEnd(q, '\'', false);
  }
  size_t NumberEnd(size_t i) const;
  size_t DollarQuoteEnd(size_t i, bool* is_quote) const;
  size_t OracleQuoteEnd(size_t i) const;
  // After an operand a sign is an operator: "a - 1" gives "a - ?", while "b = -1" gives "b = ?".
  bool SignIsPartOfNumber() const {
    return last_ != Tok::kWord && last_ != Tok::kLiteral && last_ != Tok::kClose &&
           last_ != Tok::kParam;
  }

  void Emit(Tok kind, std::string_view text);
  void CloseGroup();

  std::string_view s_;
  std::string out_;
  bool blank_ = false;      // blanks or comments seen since the last token
  Tok last_ = Tok::kPunct;  // nothing written yet counts as after an operator
  // For each open parenthesis: where its "(" stands in out_ and whether only
  // literals and commas followed it so far.
  struct Group {
    // An offset rather than a pointer, since out_ may reallocate as it grows.
    size_t at;
    bool literals_only;
    // Keeps an empty pair, as in "now()", from turning into "(?)".
    bool any_literal;
  };
  std::vector<Group> groups_;
};

size_t Obfuscator::QuoteEnd(size_t open, char quote, bool backslash) const {
  for (size_t i = open + 1; i < s_.size(); ++i) {
    if (backslash && s_[i] == '\\') {
      ++i;
      continue;
    }
    if (s_[i] == quote) {
      // A doubled quote stands for one quote inside the text, so 'it''s' is a single string.
      if (i + 1 < s_.size() && s_[i + 1] == quote) {
        ++i;
        continue;
      }
      return i + 1;
    }
  }
  return std::string_view::npos;
}

size_t Obfuscator::NumberEnd(size_t i) const {
  // Without a hex digit after the x this is no hexadecimal number: for "0x" only the 0 is read
  // here, and Run then takes the whole as a word.
  if (s_[i] == '0' && i + 2 < s_.size() && (s_[i + 1] == 'x' || s_[i + 1] == 'X') &&
      base::HexDigitValue(s_[i + 2]) >= 0) {
    i += 2;
    while (i < s_.size() && base::HexDigitValue(s_[i]) >= 0) ++i;
    return i;
  }
  while (i < s_.size() && base::IsAsciiDigit(s_[i])) ++i;
  if (i < s_.size() && s_[i] == '.') {
    ++i;
    while (i < s_.size() && base::IsAsciiDigit(s_[i])) ++i;
  }
  if (i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
    size_t j = i + 1;
    if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
    // The exponent counts only if a digit follows; otherwise the end stays before the "e".
    if (j < s_.size() && base::IsAsciiDigit(s_[j])) {
      while (j < s_.size() && base::IsAsciiDigit(s_[j])) ++j;
      i = j;
    }
  }
  return i;
}

// At a "$": a dollar quote ($$ or $tag$) gives the end of its closing
// delimiter (npos when it never closes); otherwise *is_quote is false.
size_t Obfuscator::DollarQuoteEnd(size_t i, bool* is_quote) const {
  *is_quote = false;
  size_t j = i + 1;
  // A tag cannot start with a digit, which keeps "$1" a parameter.
  if (j < s_.size() && IsWordStart(s_[j])) {
    while (j < s_.size() && IsWordByte(s_[j]) && s_[j] != '$') ++j;
  }
  if (j >= s_.size() || s_[j] != '$') return i;
  *is_quote = true;
  // The delimiter includes both dollar signs. For "$fn$ x $fn$" at 0, j is 3, the search starts at
  // 4 and finds 7, and the end is 11.
  std::string_view delim = s_.substr(i, j - i + 1);
  size_t close = s_.find(delim, j + 1);
  return close == std::string_view::npos ? close : close + delim.size();
}

// At q' or Q' (Oracle's alternative quoting): the end, or npos.
size_t Obfuscator::OracleQuoteEnd(size_t i) const {
  if (i + 2 >= s_.size()) return std::string_view::npos;
  char open = s_[i + 2];
  // The four bracket kinds close with their partner; another byte closes itself, as in q'!it's!'.
  char close = open == '[' ? ']' : open == '{' ? '}' : open == '(' ? ')' : open == '<' ? '>' : open;
  for (size_t j = i + 3; j + 1 < s_.size(); ++j) {
    // A quote ends the text only right after the closing delimiter, so the one in q'[it's]' is
    // passed over.
    if (s_[j] == close && s_[j + 1] == '\'') return j + 2;
  }
  return std::string_view::npos;
}

void Obfuscator::Emit(Tok kind, std::string_view text) {
  // Blanks are written only once a token follows, which drops those at the start and the end of
  // the statement.
  if (blank_ && !out_.empty()) out_.push_back(' ');
  blank_ = false;
  if (kind == Tok::kOpen) {
    // Taken after the blank and before the append, so the offset is that of the "(" itself.
    groups_.push_back({out_.size(), true, false});
  } else if (!groups_.empty() && kind != Tok::kClose) {
    Group& g = groups_.back();
    if (kind == Tok::kLiteral) {
      // A comma changes neither flag; any other token but a literal rules out shortening the
      // group.
      g.any_literal = true;
    } else if (kind != Tok::kComma) {
      g.literals_only = false;
    }
  }
  out_.append(text);
  last_ = kind;
  // Must follow the append, since CloseGroup may cut the output back to before the parenthesis.
  if (kind == Tok::kClose) CloseGroup();
}

void Obfuscator::CloseGroup() {
  // A ")" without an opening partner is simply kept.
  if (groups_.empty()) return;
  Group g = groups_.back();
  groups_.pop_back();
  // "(1, 2, 3,4)" is cut back to its "(" and becomes "(?)"; "(?, ?)" stays because parameters are
  // not literals.
  if (g.literals_only && g.any_literal) {
    out_.resize(g.at);
    out_.append("(?)");
  }
  // The group as a whole is one operand of the enclosing one.
  if (!groups_.empty()) groups_.back().literals_only = false;
}

absl::StatusOr<std::string> Obfuscator::Run() {
  out_.reserve(s_.size());
  size_t i = 0;
  const size_t n = s_.size();
  auto literal_to = [&](size_t end) {
    Emit(Tok::kLiteral, "?");
    i = end;
  };
  while (i < n) {
    char c = s_[i];
    // A zero byte stands for the end of the text and matches none of the two-byte forms below.
    char next = i + 1 < n ? s_[i + 1] : '\0';
    if (IsBlank(c)) {
      blank_ = true;
      ++i;
    } else if ((c == '-' && next == '-') || c == '#') {
      size_t eol = s_.find('\n', i);
      i = eol == std::string_view::npos ? n : eol + 1;
      blank_ = true;
    } else if (c == '/' && next == '*') {
      size_t close = s_.find("*/", i + 2);
      if (close == std::string_view::npos) return Unterminated("comment", i);
      i = close + 2;
      blank_ = true;
    } else if (c == '\'') {
      size_t end = StringEnd(i);
      if (end == std::string_view::npos) return Unterminated("string", i);
      literal_to(end);
    } else if ((c == 'q' || c == 'Q') && next == '\'' && (last_ != Tok::kWord || blank_)) {
      size_t end = OracleQuoteEnd(i);
      if (end == std::string_view::npos) return Unterminated("string", i);
      literal_to(end);
    } else if ((c == 'E' || c == 'e' || c == 'N' || c == 'n' || c == 'X' || c == 'x' || c == 'B' ||
                c == 'b') &&
               next == '\'') {
      // The prefix belongs to the literal, so X'0aff' becomes one "?". This branch must come
      // before the one for words, which would keep the letter.
      size_t end = StringEnd(i + 1);
      if (end == std::string_view::npos) return Unterminated("string", i);
      literal_to(end);
    } else if (c == '"' || c == '`') {
      size_t end = QuoteEnd(i, c, false);
      if (end == std::string_view::npos) return Unterminated("quoted identifier", i);
      Emit(Tok::kWord, s_.substr(i, end - i));
      i = end;
    } else if (c == '[' && (blank_ || (last_ != Tok::kWord && last_ != Tok::kClose))) {
      // A bracketed identifier; an index right after a name or ")" is
      // punctuation.
      size_t close = s_.find(']', i + 1);
      if (close == std::string_view::npos) return Unterminated("quoted identifier", i);
      Emit(Tok::kWord, s_.substr(i, close + 1 - i));
      i = close + 1;
    } else if (c == '$') {
      bool quote;
      size_t end = DollarQuoteEnd(i, &quote);
      if (quote) {
        if (end == std::string_view::npos) return Unterminated("dollar-quoted text", i);
        literal_to(end);
      } else {
        size_t j = i + 1;
        while (j < n && base::IsAsciiDigit(s_[j])) ++j;
        // "$1" is a parameter; a "$" without digits goes out alone as punctuation.
        Emit(j > i + 1 ? Tok::kParam : Tok::kPunct, s_.substr(i, j - i));
        i = j;
      }
    } else if (base::IsAsciiDigit(c) || (c == '.' && base::IsAsciiDigit(next))) {
      size_t end = NumberEnd(i);
      if (end < n && IsWordByte(s_[end]) && s_[end] != '$') {
        // Digits that run into letters are a name ("1st", "2fa_codes").
        while (end < n && IsWordByte(s_[end])) ++end;
        Emit(Tok::kWord, s_.substr(i, end - i));
        i = end;
      } else {
        literal_to(end);
      }
    } else if ((c == '-' || c == '+') && SignIsPartOfNumber() &&
               (base::IsAsciiDigit(next) || (next == '.' && i + 2 < n && base::IsAsciiDigit(s_[i + 2])))) {
      // NumberEnd starts after the sign, so "-2.5e3" as a whole becomes one "?".
      literal_to(NumberEnd(i + 1));
    } else if (IsWordStart(c)) {
      size_t j = i;
      while (j < n && IsWordByte(s_[j])) ++j;
      Emit(Tok::kWord, s_.substr(i, j - i));
      i = j;
    } else if ((c == ':' || c == '@') && (IsWordStart(next) || next == '@')) {
      // Takes in "@@" and dotted names. In "::date" the first colon goes out as punctuation and
      // ":date" lands here, so a cast is still copied unchanged.
      size_t j = i + 1;
      while (j < n && (IsWordByte(s_[j]) || s_[j] == '@' || s_[j] == '.')) ++j;
      Emit(Tok::kParam, s_.substr(i, j - i));
      i = j;
    } else if (c == '?') {
      Emit(Tok::kParam, "?");
      ++i;
    } else if (c == '(') {
      Emit(Tok::kOpen, "(");
      ++i;
    } else if (c == ')') {
      Emit(Tok::kClose, ")");
      ++i;
    } else if (c == ',') {
      Emit(Tok::kComma, ",");
      ++i;
    } else {
      // Operators such as "<=" pass as two tokens and stay joined, because no blank was seen
      // between them.
      Emit(Tok::kPunct, s_.substr(i, 1));
      ++i;
    }
  }
  // A member is not moved on return by itself; without std::move the output would be copied.
  return std::move(out_);
}

}  // namespace
}  // namespace sqlobf

absl::StatusOr<std::string> ObfuscateSQL(std::string_view sql) {
  return sqlobf::Obfuscator(sql).Run();
}

}  // namespace qv::textproc
