/*
 * Builds the condition tree from text by recursive descent, with precedence climbing for binary
 * operators. GetConds runs one Parser over the text: Parse reads conditions separated by
 * semicolons, ParseConditionList reads the expressions within braces, and ParseExpr with
 * ParsePrimary builds the nodes. Tokens come from the lexer through a lookahead queue that Peek
 * fills and Next drains. Errors gather in errs_, and failed_ makes the methods unwind early. A
 * tree is prepared and returned only if errs_ is empty; otherwise the first error becomes the
 * status.
 */
#include "filter/parser.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "filter/lexer.h"
#include "base/go_quote.h"
#include "base/go_utf8.h"
#include "filter/unquote.h"
#include "re2/re2.h"

namespace qv::filter {
namespace {

// What grammar symbol an operand was parsed as: conditions must be binary or
// parenthesised expressions, and IN/MATCH take a column on their left.
enum class Cat { kElement, kColumn, kRegex, kParen, kFunc, kCascade, kBinary };

struct Operand {
  NodePtr node;  // may be absent: a pattern that did not compile, a division by zero
  // Describes the source form even if node is absent, so a division by zero is still kBinary. A
  // failed parse returns this default, which is why callers test failed_ first.
  Cat cat = Cat::kElement;
};

// A higher number binds tighter, and 0 ends the loop in ParseExpr. IN, MATCH and their negations
// give 0 because ParseNameOperand handles them.
int Precedence(ItemType t) {
  switch (t) {
    case OR: return 1;
    case AND: return 2;
    case EQ: case NEQ: case LT: case LTE: case GT: case GTE: return 3;
    case ADD: case SUB: return 4;
    case MUL: case DIV: case MOD: return 5;
    case POW: return 6;
    default: return 0;
  }
}

bool IsNameStart(ItemType t) { return t == ID || t == QUOTED_STRING || t == IDENTIFIER; }

std::unique_ptr<re2::RE2> Compile(const std::string& pattern) {
  re2::RE2::Options options;
  // A pattern that does not compile is an expected case, reported to the caller as null, so RE2
  // should not log it.
  options.set_log_errors(false);
  auto re = std::make_unique<re2::RE2>(pattern, options);
  if (!re->ok()) return nullptr;
  return re;
}

// Reads a literal as a 64-bit integer with its base taken from the prefix
// ("0x" hexadecimal, a leading "0" octal), then as a float.
std::string ConvertNumber(std::string_view text, NumberLiteral* lit) {
  std::string_view digits = text;
  int base = 10;
  // At least three characters are needed, so a bare "0x" takes the octal branch, fails there on
  // the x and is refused further down.
  if (digits.size() >= 3 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  } else if (digits.size() >= 1 && digits[0] == '0') {
    base = 8;
    digits.remove_prefix(1);
  }
  int64_t value = 0;
  // A plain "0" has lost its only digit as the octal prefix, and from_chars would reject the empty
  // rest.
  if (digits.empty()) {
    lit->IsInt = true;
    lit->Int = 0;
    return "";
  }
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // The whole text must be used up, or the float reading gets its turn. "010" is 8; "08" is no
  // octal number and becomes the float 8; "2.5" stops at the dot; an integer beyond 64 bits also
  // becomes a float.
  if (ec == std::errc() && end == digits.data() + digits.size()) {
    lit->IsInt = true;
    lit->Int = value;
    return "";
  }
  // strtod needs a terminated string, which a view does not promise.
  const std::string copy(text);
  const bool hex = copy.size() > 1 && copy[0] == '0' && (copy[1] == 'x' || copy[1] == 'X');
  // strtod sets errno on a range error but does not clear it on success.
  errno = 0;
  char* stop = nullptr;
  const double f = std::strtod(copy.c_str(), &stop);
  lit->IsInt = false;
  lit->Float = f;
  // strtod would read hexadecimal floats such as 0x1.8; they are refused here.
  if (hex || stop != copy.c_str() + copy.size()) {
    lit->Float = 0;
    return absl::StrFormat("strconv.ParseFloat: parsing %s: invalid syntax", base::Quote(text));
  }
  // Both conditions matter: a literal inf is infinite without ERANGE and passes, a tiny value may
  // set ERANGE without being infinite and passes, and 1e999 meets both and is an error.
  if (errno == ERANGE && std::isinf(f)) {
    return absl::StrFormat("strconv.ParseFloat: parsing %s: value out of range", base::Quote(text));
  }
  return "";
}

// Knows two grades of error. A syntax or lexical error, or too much nesting, ends the parse
// through failed_. A bad number, a bad string escape, a wrong match element or a division by zero
// is recorded and parsing goes on. Either way errs_ is no longer empty, so no tree reaches the
// caller of GetConds.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text), lexer_(text) {}

  std::unique_ptr<WhereConditions> Parse();
  const std::vector<ParseError>& errors() const { return errs_; }

 private:
  // Token feed: comments are skipped, a lexical error is recorded once and
  // ends the parse.
  const Item& Peek(size_t k = 0);
  Item Next();
  bool Expect(ItemType t);
  void SyntaxError(const Item& at);
  void Record(std::string message, PositionRange range);
  void RecordAtLastToken(std::string message) { Record(std::move(message), last_read_); }

  void ParseWhereCondition(WhereConditions* out);
  bool ParseConditionList(WhereCondition* out);
  Operand ParseExpr(int min_prec = 1);
  Operand ParsePrimary();
  struct Column {
    NodePtr node;      // Identifier or AttrExpr
    std::string name;  // the first name
    bool dotted;
  };
  Operand ParseNameOperand();
  std::optional<Column> ParseColumn();
  NodePtr ParseFunctionExpr();
  std::optional<std::string> ParseName();
  bool ParseListElements(NodeList* out);
  NodePtr ParseElement();
  Operand ParseRegex();
  NodePtr ParseCall(Column column);
  NodePtr ParseFuncArg();
  bool NamedArgAhead();
  NodePtr NewBinExpr(ItemType op, NodePtr lhs, NodePtr rhs);
  std::unique_ptr<NumberLiteral> ParseNumber(bool negate);
  std::string UnquoteOrRecord(std::string_view raw);
  bool Enter();
  void Leave() { --nesting_; }

  // A view, as is the Val of the queued tokens, so the text must outlive the parser.
  std::string_view text_;
  Lexer lexer_;
  // Peek hands out references into this queue. A deque keeps them valid while more tokens are
  // added at the back; a vector would not.
  std::deque<Item> ahead_;
  // The range of the last token fetched from the lexer, lookahead included, not of the last one
  // consumed. In { a / 0 } the division error therefore points at the closing brace.
  PositionRange last_read_;
  std::vector<ParseError> errs_;
  bool failed_ = false;  // a syntax or lexical error ended the parse
  // Open levels of ParseExpr and ParseCall together.
  int nesting_ = 0;
};

const Item& Parser::Peek(size_t k) {
  while (ahead_.size() <= k) {
    // An EOF_ or ERROR item is the last one queued. Looking further ahead returns it again, so
    // NamedArgAhead may peek past the end.
    if (!ahead_.empty() && (ahead_.back().Typ == EOF_ || ahead_.back().Typ == ERROR)) {
      return ahead_.back();
    }
    Item item;
    do {
      lexer_.NextItem(&item);
    } while (item.Typ == COMMENT);
    if (item.Typ == ERROR) {
      Record(item.error_text, {lexer_.start(), static_cast<Pos>(text_.size())});
    } else {
      last_read_ = item.Range();
    }
    ahead_.push_back(std::move(item));
  }
  return ahead_[k];
}

Item Parser::Next() {
  Peek();
  // A copy, because the queue entry is destroyed by the pop.
  Item item = ahead_.front();
  // The final item stays queued, so Next can be called repeatedly at the end and Peek still sees
  // it.
  if (item.Typ != EOF_ && item.Typ != ERROR) ahead_.pop_front();
  return item;
}

void Parser::Record(std::string message, PositionRange range) {
  // Each error takes its own copy of the text, so it can outlive both the parser and the caller's
  // buffer.
  errs_.push_back(ParseError{range, std::move(message), std::string(text_), 0});
}

void Parser::SyntaxError(const Item& at) {
  // Keeps the first failure; callers may report again while they unwind.
  if (failed_) return;
  failed_ = true;
  if (at.Typ == ERROR) return;  // already recorded by the token feed
  Record("unexpected: " + at.Desc(), at.Range());
}

bool Parser::Expect(ItemType t) {
  // The token is consumed only when it matches, so a failing one is still there to be described.
  if (Peek().Typ != t) {
    SyntaxError(Peek());
    return false;
  }
  Next();
  return true;
}

bool Parser::Enter() {
  // The count goes up even when the limit is hit, so each Enter needs its Leave, also on the
  // failing path.
  if (++nesting_ > kMaxNesting && !failed_) {
    failed_ = true;
    Record("expression nests too deeply", Peek().Range());
  }
  return !failed_;
}

std::unique_ptr<WhereConditions> Parser::Parse() {
  auto conds = std::make_unique<WhereConditions>();
  ParseWhereCondition(conds.get());
  while (!failed_ && Peek().Typ == SEMICOLON) {
    Next();
    ParseWhereCondition(conds.get());
  }
  // Catches what ParseWhereCondition left unread: "a = 1" without braces adds no condition and
  // fails here on the a. An empty text passes and gives a tree without conditions.
  if (!failed_ && Peek().Typ != EOF_) SyntaxError(Peek());
  return conds;
}

void Parser::ParseWhereCondition(WhereConditions* out) {
  if (failed_ || Peek().Typ != LEFT_BRACE) return;  // an empty condition
  Next();
  auto cond = std::make_unique<WhereCondition>();
  // "{}" still adds a condition, one without expressions, whereas a missing brace adds none.
  if (!ParseConditionList(cond.get()) || !Expect(RIGHT_BRACE)) return;
  out->Conditions.push_back(std::move(cond));
}

bool Parser::ParseConditionList(WhereCondition* out) {
  // Extra commas are harmless, so { , a = 1,, b = 2, } is accepted, but { a = 1 b = 2 } fails at
  // the b.
  bool may_start = true;  // at the start or after a comma
  for (;;) {
    const Item& t = Peek();
    if (t.Typ == COMMA) {
      Next();
      may_start = true;
      continue;
    }
    if (t.Typ == RIGHT_BRACE) return true;
    if (!may_start) {
      SyntaxError(t);
      return false;
    }
    Operand cond = ParseExpr();
    if (failed_) return false;
    // A bare name, call or literal is no condition: { a } is refused, while { a = 1 } and { (a) }
    // pass. The operand is already consumed, so the error names the token after it.
    if (cond.cat != Cat::kBinary && cond.cat != Cat::kParen) {
      SyntaxError(Peek());
      return false;
    }
    // The node is absent after a division or modulo by zero. That error is recorded, and going on
    // lets later ones be collected too.
    if (cond.node != nullptr) out->Append(std::move(cond.node));
    may_start = false;
  }
}

Operand Parser::ParseExpr(int min_prec) {
  if (!Enter()) {
    Leave();
    return {};
  }
  Operand lhs = ParsePrimary();
  while (!failed_) {
    const ItemType op = Peek().Typ;
    const int prec = Precedence(op);
    // In 1 + 2 * 3 the right side of the plus is parsed with minimum 5 and so takes 2 * 3. In 1 -
    // 2 - 3 that same minimum stops at the second minus, giving (1 - 2) - 3. POW passes its own
    // level on, so 2 ^ 3 ^ 2 groups as 2 ^ (3 ^ 2).
    if (prec == 0 || prec < min_prec) break;
    Next();
    // Every operator is left-associative but POW.
    Operand rhs = ParseExpr(op == POW ? prec : prec + 1);
    if (failed_) break;
    lhs.node = NewBinExpr(op, std::move(lhs.node), std::move(rhs.node));
    lhs.cat = Cat::kBinary;
    // A long chain such as 1 + 1 + 1 grows the tree to the left in this loop without raising
    // nesting_, so the depth of the tree is checked as well.
    if (lhs.node != nullptr && lhs.node->depth() > kMaxNesting) {
      failed_ = true;
      Record("expression nests too deeply", Peek().Range());
    }
  }
  Leave();
  return lhs;
}

Operand Parser::ParsePrimary() {
  // Must be a copy: the sign cases call Next, which removes the queued item, and read t.Typ
  // afterwards.
  const Item t = Peek();
  switch (t.Typ) {
    case NUMBER:
      return {ParseNumber(false), Cat::kElement};
    case ADD:
    // A sign belongs to a number literal alone. -x is a syntax error, and -2 ^ 2 raises the
    // literal -2.
    case SUB:
      Next();
      if (Peek().Typ != NUMBER) {
        SyntaxError(Peek());
        return {};
      }
      return {ParseNumber(t.Typ == SUB), Cat::kElement};
    case LEFT_PAREN: {
      Next();
      Operand inner = ParseExpr();
      if (failed_ || !Expect(RIGHT_PAREN)) return {};
      return {std::make_unique<ParenExpr>(std::move(inner.node)), Cat::kParen};
    }
    case RE:
      return ParseRegex();
    default:
      break;
  }
  // Names have to be caught before ParseElement, which would read the column but not a call or an
  // IN list after it.
  if (IsNameStart(t.Typ)) return ParseNameOperand();
  NodePtr element = ParseElement();
  return {std::move(element), Cat::kElement};
}

// A name, a dotted name, a call or a cascade of calls, or `column IN [...]`
// and its kin, which bind tighter than every binary operator.
Operand Parser::ParseNameOperand() {
  std::optional<Column> column = ParseColumn();
  if (!column) return {};
  if (Peek().Typ == LEFT_PAREN) {
    NodePtr call = ParseCall(std::move(*column));
    if (failed_) return {};
    // A single call stays a plain FuncExpr; a dot after it, as in f().g(), starts a cascade whose
    // first entry is this call.
    if (Peek().Typ != DOT) return {std::move(call), Cat::kFunc};
    auto cascade = std::make_unique<CascadeFunctions>();
    cascade->Append(std::move(call));
    while (Peek().Typ == DOT) {
      Next();
      NodePtr next = ParseFunctionExpr();
      if (failed_) return {};
      cascade->Append(std::move(next));
    }
    return {std::move(cascade), Cat::kCascade};
  }
  const ItemType op = Peek().Typ;
  // These operators are looked for only after a column, so in f() in [1] the IN stays unread and
  // ends as a syntax error.
  if (op == IN || op == NOT_IN || op == MATCH || op == NOT_MATCH) {
    Next();
    if (!Expect(LEFT_BRACKET)) return {};
    auto list = std::make_unique<NodeList>();
    if (!ParseListElements(list.get()) || !Expect(RIGHT_BRACKET)) return {};
    return {NewBinExpr(op, std::move(column->node), std::move(list)), Cat::kBinary};
  }
  return {std::move(column->node), Cat::kColumn};
}

std::optional<Parser::Column> Parser::ParseColumn() {
  std::optional<std::string> name = ParseName();
  if (!name) return std::nullopt;
  Column column{std::make_unique<Identifier>(*name), *name, false};
  // Nests to the left: a.b.c becomes an AttrExpr of a.b and c, while column.name stays "a".
  while (Peek().Typ == DOT) {
    Next();
    if (!IsNameStart(Peek().Typ)) {
      SyntaxError(Peek());
      return std::nullopt;
    }
    std::optional<std::string> attr = ParseName();
    if (!attr) return std::nullopt;
    column.node =
        std::make_unique<AttrExpr>(std::move(column.node), std::make_unique<Identifier>(*attr));
    column.dotted = true;
  }
  return column;
}

NodePtr Parser::ParseFunctionExpr() {
  if (!IsNameStart(Peek().Typ)) {
    SyntaxError(Peek());
    return nullptr;
  }
  std::optional<Column> column = ParseColumn();
  if (!column) return nullptr;
  if (Peek().Typ != LEFT_PAREN) {
    SyntaxError(Peek());
    return nullptr;
  }
  return ParseCall(std::move(*column));
}

std::optional<std::string> Parser::ParseName() {
  const Item t = Next();
  switch (t.Typ) {
    case ID:
      return std::string(t.Val);
    case QUOTED_STRING:
      // Strips the backquotes without treating escapes. Both are present, since the lexer emits
      // this type only for a closed string.
      return std::string(t.Val.substr(1, t.Val.size() - 2));
    case IDENTIFIER: {
      if (!Expect(LEFT_PAREN)) return std::nullopt;
      if (Peek().Typ != STRING) {
        SyntaxError(Peek());
        return std::nullopt;
      }
      std::string value = UnquoteOrRecord(Next().Val);
      if (!Expect(RIGHT_PAREN)) return std::nullopt;
      return value;
    }
    default:
      SyntaxError(t);
      return std::nullopt;
  }
}

NodePtr Parser::ParseCall(Column column) {
  // The callers have already peeked the parenthesis.
  Next();  // (
  if (!Enter()) {
    Leave();
    return nullptr;
  }
  std::vector<NodePtr> args;
  bool may_start = true;
  for (;;) {
    const Item& t = Peek();
    if (t.Typ == RIGHT_PAREN) break;
    if (t.Typ == COMMA) {
      Next();
      may_start = true;
      continue;
    }
    if (!may_start) {
      SyntaxError(t);
      // Leaves the loop instead of returning so that the Leave below still runs.
      break;
    }
    args.push_back(ParseFuncArg());
    if (failed_) break;
    may_start = false;
  }
  Leave();
  if (failed_ || !Expect(RIGHT_PAREN)) return nullptr;
  // A dotted name needs the whole printed column, as column.name holds just the first part.
  // Lower-casing then makes F(x) and f(x) the same function; ASCII letters only.
  std::string name = column.dotted ? column.node->String() : std::move(column.name);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::make_unique<FuncExpr>(std::move(name), std::move(args));
}

// Looks ahead without consuming, since x = 1 in an argument would otherwise parse as a comparison.
// f(x = 1) passes a named argument, f((x = 1)) a comparison. The IDENTIFIER form needs five tokens
// of lookahead.
bool Parser::NamedArgAhead() {
  const ItemType t0 = Peek(0).Typ;
  if (t0 == ID || t0 == QUOTED_STRING) return Peek(1).Typ == EQ;
  return t0 == IDENTIFIER && Peek(1).Typ == LEFT_PAREN && Peek(2).Typ == STRING &&
         Peek(3).Typ == RIGHT_PAREN && Peek(4).Typ == EQ;
}

NodePtr Parser::ParseFuncArg() {
  auto parse_list = [this]() -> NodePtr {
    Next();  // [
    NodeList list;
    if (!ParseListElements(&list) || !Expect(RIGHT_BRACKET)) return nullptr;
    return std::make_unique<FuncArgList>(std::move(list.Elems));
  };
  if (Peek().Typ == LEFT_BRACKET) return parse_list();
  if (IsNameStart(Peek().Typ) && NamedArgAhead()) {
    std::optional<std::string> name = ParseName();
    if (!name || !Expect(EQ)) return nullptr;
    NodePtr value = Peek().Typ == LEFT_BRACKET ? parse_list() : ParseExpr().node;
    // Tests failed_ and not value, which may be absent without a failure when a pattern did not
    // compile.
    if (failed_) return nullptr;
    return std::make_unique<FuncArg>(std::move(*name), std::move(value));
  }
  return ParseExpr().node;
}

bool Parser::ParseListElements(NodeList* out) {
  if (Peek().Typ == RIGHT_BRACKET) return true;
  // One leading comma is skipped, so [, 1] is a list of one. A trailing comma is not: [1,] fails
  // because an element must follow.
  if (Peek().Typ == COMMA) Next();  // an empty first element
  for (;;) {
    NodePtr element = ParseElement();
    if (failed_) return false;
    out->Append(std::move(element));
    if (Peek().Typ != COMMA) return true;
    Next();
  }
}

// Reads what a list may hold: literals, signed numbers, stars and columns. Calls, patterns and
// operators are not handled here, so re('x') in a list is a syntax error.
NodePtr Parser::ParseElement() {
  const Item t = Peek();
  switch (t.Typ) {
    case NUMBER:
      return ParseNumber(false);
    case ADD:
    case SUB:
      Next();
      if (Peek().Typ != NUMBER) {
        SyntaxError(Peek());
        return nullptr;
      }
      return ParseNumber(t.Typ == SUB);
    case STRING:
      Next();
      return std::make_unique<StringLiteral>(UnquoteOrRecord(t.Val));
    case NIL:
    case NULL_:
      Next();
      return std::make_unique<NilLiteral>();
    case TRUE:
    case FALSE:
      Next();
      return std::make_unique<BoolLiteral>(t.Typ == TRUE);
    case MUL:
      Next();
      return std::make_unique<Star>();
    default:
      break;
  }
  if (IsNameStart(t.Typ)) {
    std::optional<Column> column = ParseColumn();
    return column ? std::move(column->node) : nullptr;
  }
  SyntaxError(t);
  return nullptr;
}

Operand Parser::ParseRegex() {
  Next();  // re
  if (!Expect(LEFT_PAREN)) return {};
  const Item t = Next();
  std::string pattern;
  if (t.Typ == STRING) {
    pattern = UnquoteOrRecord(t.Val);
  } else if (t.Typ == QUOTED_STRING) {
    // The backquoted form keeps backslashes as they are, so a pattern need not double them.
    pattern = std::string(t.Val.substr(1, t.Val.size() - 2));
  } else {
    SyntaxError(t);
    return {};
  }
  if (!Expect(RIGHT_PAREN)) return {};
  std::unique_ptr<re2::RE2> re = Compile(pattern);
  if (re == nullptr) return {nullptr, Cat::kRegex};  // dropped: the comparison is false
  return {std::make_unique<Regex>(std::move(pattern), std::move(re)), Cat::kRegex};
}

std::unique_ptr<NumberLiteral> Parser::ParseNumber(bool negate) {
  const Item t = Next();
  auto lit = std::make_unique<NumberLiteral>();
  std::string err = ConvertNumber(t.Val, lit.get());
  // The literal is returned even after an error, so the parse can go on; the recorded error keeps
  // the tree from being returned.
  if (!err.empty()) RecordAtLastToken("error parsing number: " + err);
  // The sign is applied after conversion, so the digits of -9223372036854775808 overflow as a
  // positive integer and the result is a float.
  if (negate) lit->Reverse();
  return lit;
}

std::string Parser::UnquoteOrRecord(std::string_view raw) {
  std::optional<std::string> value = Unquote(raw);
  if (value) return *std::move(value);
  RecordAtLastToken(absl::StrFormat("error unquoting string %s: invalid syntax", base::Quote(raw)));
  return "";
}

NodePtr Parser::NewBinExpr(ItemType op, NodePtr lhs, NodePtr rhs) {
  // Covers a literal zero on the right and nothing else: a / (0) has a ParenExpr there and is
  // built as usual.
  if ((op == DIV || op == MOD) && rhs != nullptr && rhs->Kind() == NodeKind::kNumberLiteral) {
    const auto& n = static_cast<const NumberLiteral&>(*rhs);
    if ((n.IsInt && n.Int == 0) || (!n.IsInt && n.Float == 0)) {
      RecordAtLastToken("division or modulo by zero");
      return nullptr;
    }
  }
  if ((op == MATCH || op == NOT_MATCH) && rhs != nullptr) {
    auto patterns = std::make_unique<NodeList>();
    // The cast relies on ParseNameOperand being the one caller that passes these operators, with a
    // NodeList on the right. The strings are replaced by compiled patterns. One that does not
    // compile is dropped without an error, so h match ['['] ends up with an empty list.
    for (auto& e : static_cast<NodeList&>(*rhs).Elems) {
      if (e == nullptr || e->Kind() != NodeKind::kStringLiteral) {
        RecordAtLastToken(
            absl::StrFormat("invalid element type in CONTAIN/NOT_CONTAIN list: %s",
                            e ? NodeTypeName(e->Kind()) : std::string_view("nil")));
        continue;
      }
      std::string pattern = static_cast<StringLiteral&>(*e).Val;
      if (auto re = Compile(pattern)) {
        patterns->Append(std::make_unique<Regex>(std::move(pattern), std::move(re)));
      }
    }
    rhs = std::move(patterns);
  }
  return std::make_unique<BinaryExpr>(op, std::move(lhs), std::move(rhs));
}

}  // namespace

std::string ParseError::Error() const {
  // An error without a position is its bare message.
  if (!Pos) return Err;
  const filter::Pos start = Pos->Start;
  std::string where;
  // A start equal to the size is valid: it is the position of the end of input.
  if (start < 0 || start > static_cast<filter::Pos>(Query.size())) {
    where = "invalid position:";
  } else {
    const std::string_view before = std::string_view(Query).substr(0, start);
    int line = LineOffset + 1;
    for (char c : before) line += c == '\n';
    const size_t last_newline = before.rfind('\n');
    const filter::Pos column = last_newline == std::string_view::npos
                           ? start + 1
                           : start - static_cast<filter::Pos>(last_newline);
    where = absl::StrFormat("%d:%d", line, column);
  }
  return absl::StrFormat("%s parse error: %s", where, Err);
}

std::string ErrorsText(const std::vector<ParseError>& errs) {
  std::string out;
  for (const auto& e : errs) {
    std::string text = e.Error();
    // Skipping empty texts keeps blank lines out of the joined result.
    if (text.empty()) continue;
    if (!out.empty()) out += "\n";
    out += text;
  }
  return out;
}

absl::StatusOr<std::unique_ptr<WhereConditions>> GetConds(std::string_view text,
                                                         ParseError* first_error) {
  ParseError error;
  try {
    Parser parser(text);
    std::unique_ptr<WhereConditions> conds = parser.Parse();
    // One recorded error is enough to discard the tree, even if the parse ran to the end. Prepare
    // thus sees complete trees only.
    if (parser.errors().empty()) {
      conds->Prepare();
      return conds;
    }
    error = parser.errors().front();
  } catch (const std::exception& e) {
    // The exception's own text goes to stderr; the caller gets a general message without a
    // position.
    std::fprintf(stderr, "parser panic: %s\n", e.what());
    error = ParseError{std::nullopt, "unexpected error", std::string(text), 0};
  }
  // Written on failure only, so on success the caller's object keeps its old content.
  if (first_error != nullptr) *first_error = error;
  return absl::InvalidArgumentError(error.Error());
}

}  // namespace qv::filter
