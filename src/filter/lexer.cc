/*
 * Cuts a condition text into tokens, one for each NextItem call. Next moves pos_ over the input
 * rune by rune, and a token is the stretch from start_ to pos_. LexStatements chooses by the first
 * rune, either emitting at once or handing over to a scanner for strings, numbers, words or
 * comments. Emit and Errorf fill the caller's Item and set scanned_, which ends the NextItem loop.
 * The depth counters live across calls, so the end of input can tell which bracket is still open.
 */
#include "filter/lexer.h"

#include <string>

#include "base/go_quote.h"
#include "base/go_utf8.h"

namespace qv::filter {
namespace {

constexpr char32_t kEnd = 0xFFFFFFFF;  // end of input
constexpr char32_t kBadRune = base::kRuneError;
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kHexDigits = "0123456789abcdefABCDEF";

bool IsAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool IsWordChar(char32_t c) { return IsAsciiLetter(c) || IsDigit(c) || c == '_'; }

int DigitValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return 16;
}

}  // namespace

char32_t Lexer::Next() {
  if (static_cast<size_t>(pos_) >= input_.size()) {
    // A zero width makes a Backup after the end a no-op, so callers need not treat the end
    // specially.
    width_ = 0;
    return kEnd;
  }
  const base::DecodedRune d = base::DecodeRune(input_.substr(pos_));
  width_ = d.size;
  pos_ += width_;
  return d.rune;
}

bool Lexer::Accept(std::string_view set) {
  const char32_t c = Next();
  // The range test must come before the cast, which would fold a larger rune onto an ASCII one:
  // U+0130 would pass as '0'.
  if (c < 0x80 && set.find(static_cast<char>(c)) != std::string_view::npos) return true;
  Backup();
  return false;
}

void Lexer::AcceptRun(std::string_view set) {
  while (Accept(set)) {
  }
}

void Lexer::Emit(ItemType t) {
  item_->Typ = t;
  item_->pos = start_;
  item_->Val = input_.substr(start_, pos_ - start_);
  item_->error_text.clear();
  start_ = pos_;
  scanned_ = true;
}

// Leaves start_ where it is, because start() must still give the offset of the failing token after
// the call.
void Lexer::Errorf(std::string message) {
  item_->Typ = ERROR;
  item_->pos = start_;
  item_->Val = {};
  item_->error_text = std::move(message);
  scanned_ = true;
  state_ = State::kDone;
}

void Lexer::NextItem(Item* item) {
  item_ = item;
  scanned_ = false;
  while (state_ != State::kDone && !scanned_) LexStatements();
  // Reached when the state was already kDone on entry, that is, after an earlier EOF_ or ERROR.
  if (!scanned_) {
    item->Typ = EOF_;
    item->pos = start_;
    item->Val = input_.substr(start_, pos_ - start_);
    item->error_text.clear();
  }
}

void Lexer::LexStatements() {
  if (static_cast<size_t>(pos_) < input_.size() && input_[pos_] == '#') {
    LexLineComment();
    return;
  }
  const char32_t r = Next();
  switch (r) {
    case kEnd:
      // The order decides which message wins when several are open: "([{" reports the parenthesis.
      if (paren_depth_ != 0) {
        Errorf("unclosed left parenthesis");
      } else if (bracket_depth_ != 0) {
        Errorf("unclosed left bracket");
      } else if (brace_depth_ != 0) {
        Errorf("unclosed left brace");
      } else {
        Emit(EOF_);
        state_ = State::kDone;
      }
      return;
    case ' ':
    case '\t':
    case '\n':
    case '\r':
      AcceptRun(" \t\n\r");
      // Blanks yield no item. With scanned_ still false, NextItem goes round again and the next
      // token starts after them.
      start_ = pos_;
      return;
    case '!': {
      const char32_t n = Next();
      if (n == '=') {
        Emit(NEQ);
      } else {
        // kEnd is a marker and not a printable rune, so the end of input is quoted as the
        // replacement rune.
        Errorf("unexpected character `" + base::QuoteRune(n == kEnd ? kBadRune : n) + "' after `!'");
      }
      return;
    }
    case '&':
    case '|': {
      const char32_t n = Next();
      if (n == r) {
        Emit(r == '&' ? AND : OR);
      } else {
        Errorf("unexpected character `" + base::QuoteRune(n == kEnd ? kBadRune : n) + "' after `" +
               std::string(1, static_cast<char>(r)) + "'");
      }
      return;
    }
    case '"':
    case '\'':
      string_open_ = r;
      LexString();
      return;
    case '`':
      LexRawString();
      return;
    case '(':
      ++paren_depth_;
      Emit(LEFT_PAREN);
      return;
    case ')':
      if (--paren_depth_ < 0) {
        // Moves the error position past the parenthesis: for "a )" it is 3, not 2.
        start_ = pos_;
        Errorf("unexpected right parenthesis " + base::QuoteRune(')'));
      } else {
        Emit(RIGHT_PAREN);
      }
      return;
    case '[':
      ++bracket_depth_;
      Emit(LEFT_BRACKET);
      return;
    case ']':
      --bracket_depth_;
      Emit(RIGHT_BRACKET);
      return;
    case '{':
      ++brace_depth_;
      Emit(LEFT_BRACE);
      return;
    case '}':
      --brace_depth_;
      Emit(RIGHT_BRACE);
      return;
    case ':':
      // Inside square brackets the second colon is left unread, so [a::b] gives two COLON tokens
      // while a::b outside gives one NAMESPACE.
      Emit(bracket_depth_ == 0 && Accept(":") ? NAMESPACE : COLON);
      return;
    case '<':
      Emit(Accept("=") ? LTE : LT);
      return;
    case '>':
      Emit(Accept("=") ? GTE : GT);
      return;
    case '=': Emit(EQ); return;
    case '%': Emit(MOD); return;
    case '*': Emit(MUL); return;
    case '+': Emit(ADD); return;
    case ',': Emit(COMMA); return;
    case '-': Emit(SUB); return;
    case '.': Emit(DOT); return;
    case '/': Emit(DIV); return;
    case ';': Emit(SEMICOLON); return;
    case '^': Emit(POW); return;
    default:
      break;
  }
  if (IsDigit(r)) {
    Backup();
    LexNumberOrDuration();
  } else if (IsAsciiLetter(r) || r == '_') {
    Backup();
    LexKeywordOrIdentifier();
  } else {
    Errorf("unexpected character: " + base::QuoteRune(r));
  }
}

void Lexer::LexLineComment() {
  ++pos_;  // the '#'
  while (static_cast<size_t>(pos_) < input_.size() && input_[pos_] != '\n' &&
         input_[pos_] != '\r') {
    ++pos_;
  }
  Emit(COMMENT);
}

void Lexer::LexKeywordOrIdentifier() {
  while (IsWordChar(Next())) {
  }
  // The loop has read one rune too many; this gives it back to the next token.
  Backup();
  const std::string_view word = input_.substr(start_, pos_ - start_);
  char lower[16];
  ItemType kind = ID;
  // Words of 16 bytes or more do not fit the buffer and are taken as ID without a lookup. Only the
  // copy is lower-cased; the item's Val keeps the spelling of the input.
  if (word.size() < sizeof lower) {
    for (size_t i = 0; i < word.size(); ++i) {
      const char c = word[i];
      lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    kind = KeywordKind(std::string_view(lower, word.size()));
  }
  Emit(kind);
}

// Returns false when a word character follows, with pos_ left on it so that
// AcceptRemainingDuration can carry on. For "5m" this takes the 5 and stops at the m.
bool Lexer::ScanNumber() {
  std::string_view digits = kDigits;
  // With hexadecimal digits chosen, an 'e' is swallowed as a digit, so 0x1e5 has no exponent part.
  if (Accept("0") && Accept("xX")) digits = kHexDigits;
  AcceptRun(digits);
  if (Accept(".")) AcceptRun(digits);
  if (Accept("eE")) {
    Accept("+-");
    AcceptRun(kDigits);
  }
  return !IsWordChar(Peek());
}

// Continues after the first number: a unit letter, an optional 's' (as in "ms"), then more number
// and unit pairs. "1h30m" passes, "5m3" fails for want of a last unit, and 'y' is accepted in the
// first unit only.
bool Lexer::AcceptRemainingDuration() {
  if (!Accept("nusmhdwy")) return false;
  Accept("s");
  while (Accept(kDigits)) {
    AcceptRun(kDigits);
    if (!Accept("nusmhdw")) return false;
    Accept("s");
  }
  if (IsWordChar(Next())) return false;
  Backup();
  return true;
}

void Lexer::LexNumberOrDuration() {
  if (ScanNumber()) {
    Emit(NUMBER);
  } else if (AcceptRemainingDuration()) {
    Emit(DURATION);
  } else {
    Errorf("bad duration: " + base::Quote(input_.substr(start_, pos_ - start_)));
  }
}

void Lexer::LexString() {
  for (;;) {
    const char32_t r = Next();
    if (r == '\\') {
      // LexEscape has already filled in the ERROR item when it returns false.
      if (!LexEscape()) return;
      continue;
    }
    if (r == kEnd || r == '\n') {
      Errorf("unterminated quoted string");
      return;
    }
    if (r == kBadRune) {
      Errorf("invalid UTF-8 rune");
      return;
    }
    if (r == string_open_) break;
  }
  Emit(STRING);
}

// Checks an escape without decoding it, since Val stays a view of the raw text; the parser
// unquotes it later. The opening quote may be escaped, the other kind may not.
bool Lexer::LexEscape() {
  char32_t r = Next();
  int digits;
  int base;
  uint32_t max;
  uint32_t value = 0;
  switch (r) {
    case kEnd:
      Errorf("escape squence not terminated");
      return false;
    case 'a': case 'b': case 'f': case 'n': case 'r': case 't': case 'v': case '\\':
      return true;
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
      // The first octal digit is already read, hence two more and a preset value. '\400' adds up
      // to 256 and fails the limit of 255.
      digits = 2, base = 8, max = 255, value = r - '0';
      break;
    case 'x':
    case 'X':
      digits = 2, base = 16, max = 255;
      break;
    case 'u':
      digits = 4, base = 16, max = 0x10FFFF;
      break;
    case 'U':
      digits = 8, base = 16, max = 0x10FFFF;
      break;
    default:
      if (r == string_open_) return true;
      Errorf("unknown escape sequence " + base::QuoteUnicode(r));
      return false;
  }
  for (int i = 0; i < digits; ++i) {
    r = Next();
    // 16 is at least as large as either base, so the next test rejects it along with digits such
    // as 8 in an octal escape.
    const int d = r == kEnd ? 16 : DigitValue(r);
    if (d >= base) {
      Errorf(r == kEnd ? "escape sequence not terminated"
                       : "illegal character " + base::QuoteUnicode(r) + " in escape sequence");
      return false;
    }
    value = value * base + d;
  }
  // Eight hexadecimal digits just fit value, so it has not wrapped by now. The second range is the
  // surrogates, which are not code points on their own.
  if (value > max || (value >= 0xD800 && value < 0xE000)) {
    Errorf("escape sequence is an invalid Unicode code point");
    return false;
  }
  return true;
}

// Backslashes have no meaning here and line breaks are allowed, unlike in LexString.
void Lexer::LexRawString() {
  for (;;) {
    const char32_t r = Next();
    if (r == kEnd) {
      Errorf("unterminated raw string");
      return;
    }
    if (r == kBadRune) {
      Errorf("invalid UTF-8 rune");
      return;
    }
    if (r == '`') break;
  }
  Emit(QUOTED_STRING);
}

}  // namespace qv::filter
