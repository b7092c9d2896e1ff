#include "point/line_names.h"

#include "point/lineproto/escape_write.h"

namespace qv::point {
namespace {

namespace esc = lineproto::escape;

// The bytes whose escapes the reader removes in a section: those the writer
// escapes, and in a measurement also the double quote and "=".
bool Special(LineSection where, char c) {
  switch (where) {
    case LineSection::kMeasurement:
    case LineSection::kFieldKey:
      return esc::FieldKeyEscapes::Has(c);
    case LineSection::kTagKey:
    case LineSection::kTagValue:
      return esc::TagEscapes::Has(c);
  }
  return false;
}

bool BadFirst(LineSection where, char c) {
  const bool blank = c == '\t' || c == '\0';
  if (where == LineSection::kMeasurement) return blank || c == '#';
  return where == LineSection::kFieldKey && blank;
}

constexpr bool Bracket(LineSection where, char c) {
  return where == LineSection::kFieldKey && (c == '[' || c == ']');
}

// Per section, the bytes that can start a change inside a text: a line
// feed, a bracket, and the backslash before an escaped byte. A text without
// any needs no walk byte for byte.
struct ChangeStarts {
  bool byte[4][256] = {};
  constexpr ChangeStarts() {
    for (int where = 0; where < 4; ++where) {
      for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        byte[where][c] =
            ch == '\n' || ch == '\\' || Bracket(static_cast<LineSection>(where), ch);
      }
    }
  }
};
constexpr ChangeStarts kChangeStarts;

}  // namespace

bool NeedsAdjustKV(std::string_view s, LineSection where) {
  if (s.empty()) return false;
  if (s.back() == '\\' || BadFirst(where, s.front())) return true;
  const bool* starts = kChangeStarts.byte[static_cast<int>(where)];
  size_t first = 0;
  while (first < s.size() && !starts[static_cast<unsigned char>(s[first])]) ++first;
  // No backslash comes before `first`, so the walk may begin there.
  for (size_t i = first; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\n' || Bracket(where, c)) return true;
    if (i > 0 && s[i - 1] == '\\' && Special(where, c)) return true;
  }
  return false;
}

std::string AdjustKV(std::string_view s, LineSection where) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\n') c = ' ';
    if (Bracket(where, c)) c = '_';
    if (Special(where, c)) {
      while (!out.empty() && out.back() == '\\') out.pop_back();
    }
    out.push_back(c);
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  if (!out.empty() && BadFirst(where, out.front())) out.front() = '_';
  return out;
}

}  // namespace qv::point
