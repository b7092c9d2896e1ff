#pragma once
// Tokens of the condition language that point filters and aggregation rules
// are written in, e.g. `{ source = 'nginx' or status IN [500, 502] }`.
//
// The token set is wider than the grammar: words and punctuation of a larger
// query language are recognised so that the grammar can reject them, which
// keeps them from ever being used as bare key names. Kind numbers, display
// texts and descriptions appear in parse error messages, so they are fixed.

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::filter {

using Pos = int64_t;

struct PositionRange {
  Pos Start = 0;
  Pos End = 0;
};

enum ItemType : int32_t {
  EQ = 57346,
  COLON,
  SEMICOLON,
  COMMA,
  COMMENT,
  DURATION,
  EOF_,  // end of input ("EOF" is a macro of <cstdio>)
  ERROR,
  ID,
  LEFT_BRACE,
  LEFT_BRACKET,
  LEFT_PAREN,
  NUMBER,
  RIGHT_BRACE,
  RIGHT_BRACKET,
  RIGHT_PAREN,
  SPACE,
  STRING,
  QUOTED_STRING,
  NAMESPACE,
  DOT,
  operatorsStart,
  ADD,
  DIV,
  GTE,
  GT,
  LT,
  LTE,
  MOD,
  MUL,
  NEQ,
  POW,
  SUB,
  operatorsEnd,
  keywordsStart,
  AS,
  ASC,
  AUTO,
  BY,
  MATCH,
  NOT_MATCH,
  DESC,
  TRUE,
  FALSE,
  FILTER,
  IDENTIFIER,
  IN,
  NOT_IN,
  AND,
  LINK,
  LIMIT,
  SLIMIT,
  OR,
  NIL,
  NULL_,  // "NULL" is a macro of <cstddef>
  OFFSET,
  SOFFSET,
  ORDER,
  RE,
  INT,
  FLOAT,
  POINT,
  TIMEZONE,
  WITH,
  keywordsEnd,
  startSymbolsStart,
  START_STMTS,
  START_BINARY_EXPRESSION,
  START_FUNC_EXPRESSION,
  START_WHERE_CONDITION,
  startSymbolsEnd,
};

inline bool IsOperator(ItemType t) { return t > operatorsStart && t < operatorsEnd; }
inline bool IsKeyword(ItemType t) { return t > keywordsStart && t < keywordsEnd; }

// The display text of a kind ("=", "and", ...), or "<Item N>" when it has none.
std::string String(ItemType t);
// The kind as error messages describe it ("end of input", "id", "\"}\"").
std::string Desc(ItemType t);
// The kind a lower-cased word stands for, or ID when it is no keyword.
ItemType KeywordKind(std::string_view lower_word);

// One token. Val views the condition text (quotes included) except for ERROR
// items, whose message is owned by the item.
struct Item {
  ItemType Typ = EOF_;
  Pos pos = 0;
  std::string_view Val;
  std::string error_text;

  PositionRange Range() const { return {pos, pos + static_cast<Pos>(Val.size())}; }
  std::string String() const;
  std::string Desc() const;
};

}  // namespace qv::filter
