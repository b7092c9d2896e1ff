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

bool Bracket(LineSection where, char c) {
  return where == LineSection::kFieldKey && (c == '[' || c == ']');
}

}  // namespace

bool NeedsAdjustKV(std::string_view s, LineSection where) {
  if (s.empty()) return false;
  if (s.back() == '\\' || BadFirst(where, s.front())) return true;
  for (size_t i = 0; i < s.size(); ++i) {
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
