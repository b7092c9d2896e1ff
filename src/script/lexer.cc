/*
 * Script text is cut into items on demand by a state machine. After Reset, each NextItem call runs
 * states until one of them writes an item through itemp_, and state_ carries over to the next
 * call. The text from start_ to pos_ is the pending token: states move pos_ forward, and Emit
 * hands the token out and starts a new one. An error leads to the done state, from which further
 * calls yield kEof.
 */
#include "script/lexer.h"

#include "absl/strings/str_cat.h"
#include "base/go_quote.h"
#include "base/go_utf8.h"

namespace qv::script {
namespace {

constexpr std::string_view kDecimal = "0123456789";
constexpr std::string_view kHex = "0123456789abcdefABCDEF";

bool IsAsciiLetter(char32_t r) { return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z'); }
bool IsDigit(char32_t r) { return r >= '0' && r <= '9'; }
// Every character of two or more UTF-8 bytes, U+FFFD of an undecodable byte
// included, may start or continue a name.
bool IsNameStart(char32_t r) {
  return IsAsciiLetter(r) || r == '_' || (r >= 0x80 && r != 0xFFFFFFFF);
}
bool IsNameChar(char32_t r) { return IsNameStart(r) || IsDigit(r); }
bool IsQuote(char32_t r) { return r == '"' || r == '\''; }

// A character that is no digit gives 16, which is not below either base in use, so the caller's
// single test d >= base rejects it along with an 8 in an octal escape.
int DigitValue(char32_t r) {
  if (IsDigit(r)) return static_cast<int>(r - '0');
  if (r >= 'a' && r <= 'f') return static_cast<int>(r - 'a' + 10);
  if (r >= 'A' && r <= 'F') return static_cast<int>(r - 'A' + 10);
  return 16;
}

}  // namespace

void Lexer::Reset(std::string_view input) {
  *this = Lexer();
  // The depths, offsets and quote marks of an earlier input are gone by now, as the object was
  // first replaced by a fresh one.
  input_ = input;
  state_ = State::kStatements;
}

void Lexer::NextItem(Item* item) {
  scanned_item_ = false;
  itemp_ = item;
  // A loop is needed because some states, such as the one for spaces, finish without producing an
  // item.
  while (!scanned_item_) {
    if (state_ == State::kDone) {
      *item = Item{ItemType::kEof, static_cast<Pos>(start_), input_.substr(start_, pos_ - start_)};
      break;
    }
    state_ = Run(state_);
  }
}

Lexer::State Lexer::Run(State s) {
  switch (s) {
    case State::kStatements:
      return LexStatements();
    case State::kSpaceNotEol:
      return LexSpaceNotEol();
    case State::kLineComment:
      return LexLineComment();
    case State::kKeywordOrIdentifier:
      return LexKeywordOrIdentifier();
    case State::kNumberOrDuration:
      return LexNumberOrDuration();
    case State::kString:
      return LexString();
    case State::kEscape:
      return LexEscape();
    case State::kMultilineString:
      return LexMultilineString();
    case State::kRawString:
      return LexRawString();
    case State::kDone:
      break;
  }
  return State::kDone;
}

char32_t Lexer::Next() {
  if (pos_ >= input_.size()) {
    // A zero width makes backing up at the end of input a no-op, which lets Peek and Accept work
    // there.
    width_ = 0;
    return kEofRune;
  }
  const base::DecodedRune d = base::DecodeRune(std::string_view(input_).substr(pos_));
  width_ = static_cast<size_t>(d.size);
  pos_ += width_;
  return d.rune;
}

char32_t Lexer::Peek() {
  const char32_t r = Next();
  Backup();
  return r;
}

bool Lexer::Accept(std::string_view set) {
  const char32_t r = Next();
  // The range test must come before the cast: U+0130 cut down to a char would be 0x30 and match
  // the digit 0.
  if (r < 0x80 && set.find(static_cast<char>(r)) != std::string_view::npos) return true;
  Backup();
  return false;
}

void Lexer::AcceptRun(std::string_view set) {
  while (Accept(set)) {
  }
}

void Lexer::Emit(ItemType t) {
  *itemp_ = Item{t, static_cast<Pos>(start_), input_.substr(start_, pos_ - start_)};
  // The next token starts where this one ends, so a state must have consumed its whole token
  // before it emits.
  start_ = pos_;
  scanned_item_ = true;
}

Lexer::State Lexer::Errorf(std::string message) {
  // Stored first because the item's Val is a view of error_, not a copy. The text lasts until
  // error_ changes.
  error_ = std::move(message);
  *itemp_ = Item{ItemType::kError, static_cast<Pos>(start_), error_};
  scanned_item_ = true;
  return State::kDone;
}

Lexer::State Lexer::LexStatements() {
  // Tested without consuming, since LexLineComment steps over the '#' itself.
  if (pos_ < input_.size() && input_[pos_] == '#') return State::kLineComment;
  const char32_t r = Next();
  // The longer operator wins: "<=" becomes one kLte, not kLt and kEq.
  auto with_eq = [this](ItemType plain, ItemType eq) {
    Emit(Accept("=") ? eq : plain);
    return State::kStatements;
  };
  switch (r) {
    case ' ':
    case '\t':
    case '\r':
      return State::kSpaceNotEol;
    case '\n':
      Emit(ItemType::kEol);
      return State::kStatements;
    case '!':
      return with_eq(ItemType::kNot, ItemType::kNeq);
    case '+':
      return with_eq(ItemType::kAdd, ItemType::kAddEq);
    case '-':
      return with_eq(ItemType::kSub, ItemType::kSubEq);
    case '*':
      return with_eq(ItemType::kMul, ItemType::kMulEq);
    case '/':
      return with_eq(ItemType::kDiv, ItemType::kDivEq);
    case '%':
      return with_eq(ItemType::kMod, ItemType::kModEq);
    case '<':
      return with_eq(ItemType::kLt, ItemType::kLte);
    case '>':
      return with_eq(ItemType::kGt, ItemType::kGte);
    case '=':
      return with_eq(ItemType::kEq, ItemType::kEqeq);
    case '&':
    case '|':
      if (Accept(r == '&' ? "&" : "|")) {
        Emit(r == '&' ? ItemType::kAnd : ItemType::kOr);
        return State::kStatements;
      }
      return Errorf(absl::StrCat("unexpected character `", base::QuoteRune(r), "' after `!'"));
    case ',':
      Emit(ItemType::kComma);
      return State::kStatements;
    case '.':
      Emit(ItemType::kDot);
      return State::kStatements;
    case ':':
      Emit(ItemType::kColon);
      return State::kStatements;
    case ';':
      Emit(ItemType::kSemicolon);
      return State::kStatements;
    case '(':
      Emit(ItemType::kLeftParen);
      ++paren_depth_;
      return State::kStatements;
    case '{':
      Emit(ItemType::kLeftBrace);
      ++brace_depth_;
      return State::kStatements;
    case ')':
    case '}': {
      Emit(r == ')' ? ItemType::kRightParen : ItemType::kRightBrace);
      int& depth = r == ')' ? paren_depth_ : brace_depth_;
      // The bracket was already emitted above; on a negative depth Errorf replaces that item with
      // the error before the caller sees it.
      if (--depth < 0) return Errorf(absl::StrCat("unexpected right parenthesis ", base::QuoteRune(r)));
      return State::kStatements;
    }
    case '[':
      ++bracket_depth_;
      Emit(ItemType::kLeftBracket);
      return State::kStatements;
    case ']':
      --bracket_depth_;
      Emit(ItemType::kRightBracket);
      return State::kStatements;
    case '"':
    case '\'':
      // Two quotes in a row are an empty string unless a third follows, which opens a multiline
      // string. After a single quote, string_open_ records which kind has to close it.
      if (Accept(r == '"' ? "\"" : "'")) {
        if (Accept(r == '"' ? "\"" : "'")) return State::kMultilineString;
        Emit(ItemType::kString);
        return State::kStatements;
      }
      string_open_ = r;
      return State::kString;
    case '`':
      backquote_open_ = r;
      return State::kRawString;
    case kEofRune:
      // Depths can be judged only here, as a closing bracket may come at any point before the end.
      if (paren_depth_ != 0) return Errorf("unclosed left parenthesis");
      if (bracket_depth_ != 0) return Errorf("unclosed left bracket");
      if (brace_depth_ != 0) return Errorf("unclosed left brace");
      Emit(ItemType::kEof);
      return State::kDone;
    default:
      break;
  }
  if (IsDigit(r)) {
    // The digit is given back because the number state must see a leading 0 itself to recognise
    // 0x.
    Backup();
    return State::kNumberOrDuration;
  }
  if (IsNameStart(r)) {
    Backup();
    return State::kKeywordOrIdentifier;
  }
  return Errorf(absl::StrCat("unexpected character: ", base::QuoteRune(r)));
}

Lexer::State Lexer::LexSpaceNotEol() {
  AcceptRun(" \t\r");
  Ignore();
  return State::kStatements;
}

Lexer::State Lexer::LexLineComment() {
  ++pos_;  // the '#'
  for (;;) {
    const char32_t r = Next();
    // The line break is left unread, so a newline after a comment still becomes its own kEol item.
    if (r == '\n' || r == '\r' || r == kEofRune) {
      Backup();
      break;
    }
  }
  Emit(ItemType::kComment);
  return State::kStatements;
}

Lexer::State Lexer::LexKeywordOrIdentifier() {
  while (IsNameChar(Next())) {
  }
  Backup();
  // The word is looked up only once it is complete, so "if2" is an id and not the keyword if
  // followed by a number.
  Emit(KeywordOrId(input_.substr(start_, pos_ - start_)));
  return State::kStatements;
}

Lexer::State Lexer::LexNumberOrDuration() {
  std::string_view digits = kDecimal;
  // A 0 without an x after it stays consumed and the scan goes on in decimal.
  if (Accept("0") && Accept("xX")) digits = kHex;
  AcceptRun(digits);
  if (Accept(".")) AcceptRun(digits);
  // In a hex number the run above has already taken any e as a digit, so 0x1e is 30 and not the
  // start of an exponent.
  if (Accept("eE")) {
    Accept("+-");
    AcceptRun(kDecimal);
  }
  // Without this check "12ab" would split silently into a number and a name.
  const char32_t r = Peek();
  if (IsAsciiLetter(r) || IsDigit(r) || r == '_') {
    return Errorf(absl::StrCat("bad duration: ", base::Quote(input_.substr(start_, pos_ - start_))));
  }
  Emit(ItemType::kNumber);
  return State::kStatements;
}

// Each escape is checked in its own state, which then returns here. start_ stays at the opening
// quote throughout, so the item keeps its quotes and its escapes as written.
Lexer::State Lexer::LexString() {
  for (;;) {
    const char32_t r = Next();
    if (r == '\n' || r == kEofRune) return Errorf("unterminated quoted string within lexString");
    if (r == '\\') return State::kEscape;
    if (r == base::kRuneError) return Errorf("invalid UTF-8 rune");
    // The other kind of quote is an ordinary character here, so "it's" needs no escape.
    if (r == string_open_) {
      Emit(ItemType::kString);
      return State::kStatements;
    }
  }
}

Lexer::State Lexer::LexEscape() {
  const char32_t c = Next();
  if (c == kEofRune) return Errorf("escape squence not terminated");
  switch (c) {
    case '\\':
    case 'a':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
    case 'v':
      return State::kString;
    case 'x':
    case 'X':
      return ScanNumericEscape(Next(), 2, 16, 255);
    case 'u':
      return ScanNumericEscape(Next(), 4, 16, 0x10FFFF);
    case 'U':
      return ScanNumericEscape(Next(), 8, 16, 0x10FFFF);
    default:
      break;
  }
  if (c == string_open_ || c == backquote_open_) return State::kString;
  // An octal escape has no letter before its digits, so c is already the first one; the x and u
  // forms read theirs with Next().
  if (c >= '0' && c <= '7') return ScanNumericEscape(c, 3, 8, 255);
  return Errorf(absl::StrCat("unknown escape sequence ", base::QuoteUnicode(c)));
}

// c is always one character ahead of the value. For \x41 the loop takes 4, then 1, giving 4 * 16 +
// 1 = 65, and the character read after them is given back at the end.
Lexer::State Lexer::ScanNumericEscape(char32_t c, int digits, int base, uint32_t max) {
  uint64_t x = 0;
  for (; digits > 0; --digits) {
    const int d = DigitValue(c);
    if (d >= base) {
      if (c == kEofRune) return Errorf("escape sequence not terminated");
      return Errorf(absl::StrCat("illegal character ", base::QuoteUnicode(c), " in escape sequence"));
    }
    // Eight hex digits reach at most 0xFFFFFFFF, so 64 bits cannot overflow before the range
    // check.
    x = x * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    c = Next();
  }
  // Three octal digits can exceed a byte: \400 is 256 and is refused. Surrogate halves, 0xD800 to
  // 0xDFFF, are not characters.
  if (x > max || (x >= 0xD800 && x < 0xE000)) {
    return Errorf("escape sequence is an invalid Unicode code point");
  }
  if (c != kEofRune) Backup();
  return State::kString;
}

// Line breaks are allowed and a backslash has no special meaning here. In a""b the two quotes are
// followed by b, so all of them stay in the string.
Lexer::State Lexer::LexMultilineString() {
  for (;;) {
    const char32_t r = Next();
    if (r == kEofRune) return Errorf("unterminated quoted string within lexMultilineString");
    if (r == base::kRuneError) return Errorf("invalid UTF-8 rune");
    if (!IsQuote(r)) continue;
    // A quote run shorter than three stays in the string; the character that
    // broke it is looked at again by the loop.
    if (!IsQuote(Next())) {
      Backup();
      continue;
    }
    if (!IsQuote(Next())) {
      Backup();
      continue;
    }
    Emit(ItemType::kMultilineString);
    return State::kStatements;
  }
}

// Nothing is escaped, so the first backquote ends the string, and line breaks may stand inside it.
Lexer::State Lexer::LexRawString() {
  for (;;) {
    const char32_t r = Next();
    if (r == '`') {
      Emit(ItemType::kQuotedString);
      return State::kStatements;
    }
    if (r == kEofRune) return Errorf("unterminated raw string");
    if (r == base::kRuneError) return Errorf("invalid UTF-8 rune");
  }
}

}  // namespace qv::script
