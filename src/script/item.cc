/*
 * Item kinds are turned into text, and words into item kinds, by constant tables. NameOf is the
 * shared lookup by number; OpText, String and the Desc functions build on it and differ in what
 * they give for a kind without a written form. KeywordOrId goes the other way, from a scanned word
 * to its kind. Item's own methods add the scanned text for use in messages.
 */
#include "script/item.h"

#include <array>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/go_quote.h"
#include "base/go_utf8.h"

namespace qv::script {
namespace {

// These bounds rely on kSemicolon staying the first entry of the list and kUminus the last.
constexpr int32_t kFirstItem = static_cast<int32_t>(ItemType::kSemicolon);
constexpr int32_t kLastItem = static_cast<int32_t>(ItemType::kUminus);

// Slots follow list order, so the numbers must have no gaps: kComma, 57347, is slot 57347 - 57346
// = 1. A skipped number would shift the names after it.
constexpr std::array<const char*, kLastItem - kFirstItem + 1> kNames = {
#define QV_SCRIPT_ITEM_NAME(name, number, text) text,
    QV_SCRIPT_ITEM_TYPES(QV_SCRIPT_ITEM_NAME)
#undef QV_SCRIPT_ITEM_NAME
};

// Null means either a number outside the table, such as kEndMarker, or a kind without a written
// form, such as kId.
const char* NameOf(ItemType t) {
  const auto n = static_cast<int32_t>(t);
  if (n < kFirstItem || n > kLastItem) return nullptr;
  return kNames[static_cast<size_t>(n - kFirstItem)];
}

struct Keyword {
  std::string_view word;
  ItemType type;
};

constexpr Keyword kKeywords[] = {
    {"if", ItemType::kIf},
    {"elif", ItemType::kElif},
    {"else", ItemType::kElse},
    {"false", ItemType::kFalse},
    {"identifier", ItemType::kIdentifier},
    {"nil", ItemType::kNil},
    {"null", ItemType::kNull},
    {"true", ItemType::kTrue},
    {"for", ItemType::kFor},
    {"in", ItemType::kIn},
    {"while", ItemType::kWhile},
    {"break", ItemType::kBreak},
    {"continue", ItemType::kContinue},
    {"return", ItemType::kReturn},
    {"str", ItemType::kStr},
    {"bool", ItemType::kBool},
    {"int", ItemType::kInt},
    {"float", ItemType::kFloat},
    {"list", ItemType::kList},
    {"map", ItemType::kMap},
    {"inf", ItemType::kNumber},
    {"nan", ItemType::kNumber},
};
// The length of "identifier". A longer word added to the table would not be matched until this
// grows too.
constexpr size_t kLongestKeyword = 10;

}  // namespace

std::string_view OpText(ItemType t) {
  const char* name = NameOf(t);
  return name == nullptr ? std::string_view() : std::string_view(name);
}

std::string String(ItemType t) {
  const char* name = NameOf(t);
  if (name != nullptr) return name;
  return absl::StrCat("<Item ", static_cast<int32_t>(t), ">");
}

std::string Desc(ItemType t) {
  switch (t) {
    case ItemType::kComment:
      return "comment";
    case ItemType::kEof:
      return "end of input";
    case ItemType::kError:
      return "error";
    case ItemType::kId:
      return "id";
    case ItemType::kNumber:
      return "number";
    case ItemType::kString:
      return "string";
    case ItemType::kEol:
      return "end of line";
    default:
      return base::Quote(String(t));
  }
}

ItemType KeywordOrId(std::string_view word) {
  // Lower-casing maps only ASCII letters and the Kelvin sign (to k) into
  // ASCII, so every other non-ASCII character rules a keyword out.
  char lower[kLongestKeyword];
  size_t n = 0;
  for (size_t i = 0; i < word.size();) {
    // Checked before each write, so an eleventh character ends the search instead of overrunning
    // the buffer.
    if (n == kLongestKeyword) return ItemType::kId;
    const auto c = static_cast<unsigned char>(word[i]);
    if (c < 0x80) {
      lower[n++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      ++i;
      continue;
    }
    const base::DecodedRune d = base::DecodeRune(std::string_view(word).substr(i));
    if (d.rune != 0x212A) return ItemType::kId;
    lower[n++] = 'k';
    i += static_cast<size_t>(d.size);
  }
  const std::string_view key(lower, n);
  for (const Keyword& k : kKeywords) {
    if (k.word == key) return k.type;
  }
  return ItemType::kId;
}

std::string Item::String() const {
  switch (Typ) {
    case ItemType::kEof:
      return "EOF";
    case ItemType::kError:
      return std::string(Val);
    case ItemType::kId:
      return base::Quote(Val);
    default:
      break;
  }
  // The order does not matter, as the two ranges are disjoint: && lies in the keyword range and
  // prints as <&&>, while + prints as <op:'+'>.
  if (IsOperator(Typ)) return absl::StrFormat("<op:'%s'>", Val);
  if (IsKeyword(Typ)) return absl::StrFormat("<%s>", Val);
  if (Val.size() <= 10) return base::Quote(Val);
  return absl::StrCat(base::QuotePrefix(Val, 10), "...");
}

std::string Item::Desc() const {
  if (NameOf(Typ) != nullptr) return String();
  if (Typ == ItemType::kEof) return "end of input";
  // The qualifier is needed because the member Desc hides the free function. An id x becomes: id
  // "x".
  return absl::StrCat(script::Desc(Typ), " ", String());
}

}  // namespace qv::script
