#pragma once
// Lexer items: the item kinds (numbered as the grammar's terminals, so the
// numbers are fixed), their written forms, the keyword table, and the text
// forms that parse-error messages print. The tables are constant data.

#include <cstdint>
#include <string>
#include <string_view>

#include "script/token.h"

namespace qv::script {

// X(enumerator, number, written form or nullptr). The marker kinds only hold
// number ranges open; kSpace and the reserved words never reach a rule.
#define QV_SCRIPT_ITEM_TYPES(X)         \
  X(kSemicolon, 57346, ";")             \
  X(kComma, 57347, ",")                 \
  X(kComment, 57348, nullptr)           \
  X(kDot, 57349, ".")                   \
  X(kEof, 57350, nullptr)               \
  X(kError, 57351, nullptr)             \
  X(kId, 57352, nullptr)                \
  X(kNumber, 57353, nullptr)            \
  X(kLeftParen, 57354, "(")             \
  X(kLeftBracket, 57355, "[")           \
  X(kLeftBrace, 57356, "{")             \
  X(kRightBrace, 57357, "}")            \
  X(kRightParen, 57358, ")")            \
  X(kRightBracket, 57359, "]")          \
  X(kSpace, 57360, "<space>")           \
  X(kString, 57361, nullptr)            \
  X(kQuotedString, 57362, nullptr)      \
  X(kMultilineString, 57363, nullptr)   \
  X(kFor, 57364, "for")                 \
  X(kIn, 57365, "in")                   \
  X(kWhile, 57366, "while")             \
  X(kBreak, 57367, "break")             \
  X(kContinue, 57368, "continue")       \
  X(kReturn, 57369, "return")           \
  X(kEol, 57370, nullptr)               \
  X(kColon, 57371, ":")                 \
  X(kStr, 57372, "str")                 \
  X(kInt, 57373, "int")                 \
  X(kFloat, 57374, "float")             \
  X(kBool, 57375, "bool")               \
  X(kList, 57376, "list")               \
  X(kMap, 57377, "map")                 \
  X(kOperatorsStart, 57378, nullptr)    \
  X(kAdd, 57379, "+")                   \
  X(kDiv, 57380, "/")                   \
  X(kGte, 57381, ">=")                  \
  X(kGt, 57382, ">")                    \
  X(kNot, 57383, "!")                   \
  X(kLt, 57384, "<")                    \
  X(kLte, 57385, "<=")                  \
  X(kMod, 57386, "%")                   \
  X(kMul, 57387, "*")                   \
  X(kNeq, 57388, "!=")                  \
  X(kEq, 57389, "=")                    \
  X(kEqeq, 57390, "==")                 \
  X(kSub, 57391, "-")                   \
  X(kAddEq, 57392, "+=")                \
  X(kSubEq, 57393, "-=")                \
  X(kDivEq, 57394, "/=")                \
  X(kMulEq, 57395, "*=")                \
  X(kModEq, 57396, "%=")                \
  X(kOperatorsEnd, 57397, nullptr)      \
  X(kKeywordsStart, 57398, nullptr)     \
  X(kTrue, 57399, "true")               \
  X(kFalse, 57400, "false")             \
  X(kIdentifier, 57401, "identifier")   \
  X(kAnd, 57402, "&&")                  \
  X(kOr, 57403, "||")                   \
  X(kNil, 57404, "nil")                 \
  X(kNull, 57405, "null")               \
  X(kIf, 57406, "if")                   \
  X(kElif, 57407, "elif")               \
  X(kElse, 57408, "else")               \
  X(kKeywordsEnd, 57409, nullptr)       \
  X(kStartSymbolsStart, 57410, nullptr) \
  X(kStartStmts, 57411, nullptr)        \
  X(kStartSymbolsEnd, 57412, nullptr)   \
  X(kUminus, 57413, nullptr)

enum class ItemType : int32_t {
  kEndMarker = 0,  // the automaton's end of input, handed over after kEof
#define QV_SCRIPT_ITEM_ENUM(name, number, text) name = number,
  QV_SCRIPT_ITEM_TYPES(QV_SCRIPT_ITEM_ENUM)
#undef QV_SCRIPT_ITEM_ENUM
};

inline constexpr bool IsOperator(ItemType t) {
  return t >= ItemType::kAdd && t <= ItemType::kModEq;
}
// The keyword range holds && and || but not for, in and the reserved words.
inline constexpr bool IsKeyword(ItemType t) { return t >= ItemType::kTrue && t <= ItemType::kElse; }

// The kind's written form, or "" when it has none (the operator text of
// unary, arithmetic, comparison and assignment nodes).
std::string_view OpText(ItemType t);
// The written form, or "<Item %d>".
std::string String(ItemType t);
// The kind as messages describe it: "end of line", "id", or the quoted String.
std::string Desc(ItemType t);

// The kind of a word written in any letter case: a keyword, kNumber for inf
// and nan, or kId.
ItemType KeywordOrId(std::string_view word);

struct PositionRange {
  Pos Start = 0;
  Pos End = 0;
};

struct Item {
  ItemType Typ = ItemType::kEof;
  int64_t Pos = 0;       // offset of the item's first byte
  std::string_view Val;  // the text as written; the message of kError

  // The forms that messages print (see Desc).
  std::string String() const;
  std::string Desc() const;
  PositionRange Range() const { return {Pos, Pos + static_cast<int64_t>(Val.size())}; }
};

}  // namespace qv::script
