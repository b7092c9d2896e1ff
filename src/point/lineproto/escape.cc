/*
 * Adds and removes the backslashes of the line protocol on std::string, for measurements, tags,
 * field keys and string values. Escaping goes through one helper that lends the raw writers a tail
 * of the output string, and unescaping through another that copies the runs between dropped
 * backslashes. The position only decides which writer or which set of special bytes is passed in.
 * The Append forms keep what the output already holds; the others start from an empty string.
 */
#include "point/lineproto/escape.h"

#include "point/lineproto/escape_write.h"

namespace qv::point::lineproto {
namespace {

// Room for every byte escaped, cut back to what the writer wrote.
template <typename Write>
void AppendEscaped(std::string& out, std::string_view s, Write write) {
  // For "a,b" the string grows by 6 bytes, the writer fills 4 of them and the last resize drops
  // the other 2. The full doubling must come first, since the writer may store past the end it
  // returns.
  const size_t mark = out.size();
  out.resize(mark + 2 * s.size());
  char* end = write(out.data() + mark, s);
  out.resize(static_cast<size_t>(end - out.data()));
}

// A backslash before a special byte goes and the byte stays, whatever it
// is; every other byte stays. The runs between such backslashes are copied
// whole.
template <typename Pred>
void AppendWithoutEscapes(std::string& out, std::string_view s, Pred special) {
  size_t run = 0;  // where the bytes not copied yet start
  // The i + 1 bound keeps a lone backslash at the very end, which has no byte to escape.
  for (size_t i = s.find('\\'); i != std::string_view::npos && i + 1 < s.size();) {
    if (special(s[i + 1])) {
      out.append(s.substr(run, i - run));
      run = i + 1;
      // Steps over the kept byte so that it can't open a pair itself: in a string value, two
      // backslashes and a quote become one backslash and the quote.
      i = s.find('\\', i + 2);
    } else {
      // Moves on by one only, as the next byte may be a backslash that does open a pair: in a tag,
      // two backslashes and a comma lose just the second backslash.
      i = s.find('\\', i + 1);
    }
  }
  out.append(s.substr(run));
}

constexpr auto FieldKeySpecial = escape::FieldKeyEscapes::Has;
constexpr auto MeasurementSpecial = escape::MeasurementEscapes::Has;
constexpr auto TagSpecial = escape::TagEscapes::Has;
constexpr auto StringFieldSpecial = escape::StringFieldEscapes::Has;

}  // namespace

namespace escape {

std::string String(std::string_view s) {
  std::string out;
  AppendString(out, s);
  return out;
}

void AppendString(std::string& out, std::string_view s) { AppendEscaped(out, s, WriteEscapedFieldKey); }

bool IsEscaped(std::string_view s) {
  // Written as i + 1 < size, so an empty view doesn't wrap around below zero.
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] == '\\' && FieldKeySpecial(s[i + 1])) return true;
  }
  return false;
}

void AppendUnescaped(std::string& dst, std::string_view src) {
  AppendWithoutEscapes(dst, src, FieldKeySpecial);
}

std::string Unescape(std::string_view s) {
  std::string out;
  if (s.find('\\') == std::string_view::npos) return std::string(s);
  AppendUnescaped(out, s);
  return out;
}

}  // namespace escape

std::string EscapeMeasurement(std::string_view name) {
  std::string out;
  AppendEscapedMeasurement(out, name);
  return out;
}

void AppendEscapedMeasurement(std::string& out, std::string_view name) {
  AppendEscaped(out, name, escape::WriteEscapedMeasurement);
}

std::string UnescapeMeasurement(std::string_view s) {
  if (s.find('\\') == std::string_view::npos) return std::string(s);
  std::string out;
  AppendWithoutEscapes(out, s, MeasurementSpecial);
  return out;
}

std::string EscapeTag(std::string_view s) {
  std::string out;
  AppendEscapedTag(out, s);
  return out;
}

void AppendEscapedTag(std::string& out, std::string_view s) { AppendEscaped(out, s, escape::WriteEscapedTag); }

std::string UnescapeTag(std::string_view s) {
  if (s.find('\\') == std::string_view::npos) return std::string(s);
  std::string out;
  AppendWithoutEscapes(out, s, TagSpecial);
  return out;
}

// Repeats the bytes of TagEscapes by hand; a change to that set has to be made here too.
bool TagNeedsEscape(std::string_view s) { return s.find_first_of(", =") != std::string_view::npos; }

std::string EscapeStringField(std::string_view s) {
  std::string out;
  AppendEscapedStringField(out, s);
  return out;
}

void AppendEscapedStringField(std::string& out, std::string_view s) {
  AppendEscaped(out, s, escape::WriteEscapedStringField);
}

std::string UnescapeStringField(std::string_view s) {
  std::string out;
  // Dropping backslashes can't lengthen the text, so this one reservation is enough.
  out.reserve(s.size());
  AppendWithoutEscapes(out, s, StringFieldSpecial);
  return out;
}

void AppendUnescapedStringField(std::string& out, std::string_view s) {
  AppendWithoutEscapes(out, s, StringFieldSpecial);
}

}  // namespace qv::point::lineproto
