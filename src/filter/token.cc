/*
 * Maps token kinds to the texts shown in messages, and lower-cased words to token kinds. Two
 * constant lists are merged on first use into one Tables object that does not change afterwards.
 * The kind functions read that object, while Item::String works mainly from the token's own text
 * and Item::Desc combines the two.
 */
#include "filter/token.h"

#include <array>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "base/go_quote.h"
#include "base/go_utf8.h"

namespace qv::filter {
namespace {

struct Keyword {
  std::string_view word;
  ItemType kind;
};

// "inf" and "nan" scan as numbers; every other word is its own keyword.
constexpr std::array<Keyword, 31> kKeywords{{
    {"and", AND},       {"as", AS},         {"asc", ASC},
    {"auto", AUTO},     {"by", BY},         {"desc", DESC},
    {"match", MATCH},   {"notmatch", NOT_MATCH}, {"false", FALSE},
    {"filter", FILTER}, {"identifier", IDENTIFIER}, {"in", IN},
    {"not_in", NOT_IN}, {"notin", NOT_IN},  {"limit", LIMIT},
    {"link", LINK},     {"nil", NIL},       {"null", NULL_},
    {"offset", OFFSET}, {"with", WITH},     {"or", OR},
    {"order", ORDER},   {"re", RE},         {"int", INT},
    {"float", FLOAT},   {"slimit", SLIMIT}, {"soffset", SOFFSET},
    {"true", TRUE},     {"tz", TIMEZONE},   {"inf", NUMBER},
    {"nan", NUMBER},
}};

// The size is written out: one entry too many fails to compile, while too large a size adds empty
// pairs that would end up in the display map.
constexpr std::array<std::pair<ItemType, std::string_view>, 26> kPunctuation{{
    {LEFT_PAREN, "("}, {RIGHT_PAREN, ")"}, {LEFT_BRACE, "{"},   {RIGHT_BRACE, "}"},
    {LEFT_BRACKET, "["}, {RIGHT_BRACKET, "]"}, {COMMA, ","}, {EQ, "="},
    {COLON, ":"},      {SEMICOLON, ";"},   {SPACE, "<space>"},  {DOT, "."},
    {NAMESPACE, "::"}, {SUB, "-"},         {ADD, "+"},          {MUL, "*"},
    {MOD, "%"},        {DIV, "/"},         {NEQ, "!="},         {LTE, "<="},
    {LT, "<"},         {GTE, ">="},        {GT, ">"},           {POW, "^"},
    {AND, "&&"},       {OR, "||"},
}};

struct Tables {
  absl::flat_hash_map<std::string, ItemType> keyword_kinds;
  // NUMBER is kept out although "inf" and "nan" map to it; otherwise a number's kind would display
  // as "nan". A kind missing here shows as "<Item N>" in String and makes Item::Desc put a
  // description before the token.
  absl::flat_hash_map<ItemType, std::string> display;

  Tables() {
    for (const auto& [kind, text] : kPunctuation) display[kind] = std::string(text);
    for (const auto& k : kKeywords) {
      keyword_kinds[std::string(k.word)] = k.kind;
      // Keywords replace the punctuation texts, so AND shows as "and"; of
      // NOT_IN's two words the later one, "notin", is its display text.
      if (k.kind != NUMBER) display[k.kind] = std::string(k.word);
    }
  }
};

// Built once, on the first call, and constant from then on, so concurrent readers need no lock and
// pointers into the maps stay valid.
const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

const std::string* DisplayText(ItemType t) {
  const auto& display = GetTables().display;
  auto it = display.find(t);
  return it == display.end() ? nullptr : &it->second;
}

}  // namespace

std::string String(ItemType t) {
  if (const std::string* s = DisplayText(t)) return *s;
  // COMMENT, for instance, is four after EQ and has no display text, so it gives "<Item 57350>".
  return absl::StrCat("<Item ", static_cast<int>(t), ">");
}

std::string Desc(ItemType t) {
  switch (t) {
    case COMMENT: return "comment";
    case DURATION: return "duration";
    case EOF_: return "end of input";
    case ERROR: return "error";
    case ID: return "id";
    case NUMBER: return "number";
    case STRING: return "string";
    default: return base::Quote(String(t));
  }
}

ItemType KeywordKind(std::string_view lower_word) {
  const auto& kinds = GetTables().keyword_kinds;
  // The match is exact, so the caller must lower-case first: "IN" would come back as ID.
  auto it = kinds.find(std::string(lower_word));
  return it == kinds.end() ? ID : it->second;
}

std::string Item::String() const {
  const std::string val(Val);
  switch (Typ) {
    case EOF_: return "EOF";
    case ERROR: return error_text;
    case ID: return base::Quote(Val);
    default: break;
  }
  // The kind's place in the enum decides the form, not its look. AND lies among the keywords, so a
  // token written && prints as <&&>; EQ lies before operatorsStart, so = falls through to the
  // quoted form.
  if (IsOperator(Typ)) return "<op:'" + val + "'>";
  if (IsKeyword(Typ)) return "<" + val + ">";
  // The length is in bytes: a value of ten is shown whole, one of eleven is shortened and gets the
  // dots.
  if (Val.size() > 10) return base::QuotePrefix(Val, 10) + "...";
  return base::Quote(Val);
}

std::string Item::Desc() const {
  if (DisplayText(Typ) != nullptr) return String();
  // Must come before the general case, which would give "end of input EOF".
  if (Typ == EOF_) return "end of input";
  // The filter:: qualifier is needed, as a plain Desc here would find the member and not the
  // function taking a kind.
  return filter::Desc(Typ) + " " + String();
}

}  // namespace qv::filter
