#pragma once
// Names and tag values as line protocol can carry them. The checker adjusts
// what a line could not carry, so that every accepted point reads back from
// its line as itself:
// - everywhere, a newline becomes a blank and trailing backslashes go;
// - backslashes right before a byte whose escape the reader removes in that
//   section go (the writer writes its own escape, and the reader would pair
//   or drop theirs); in a measurement those bytes are the comma, blank,
//   double quote and "=";
// - a measurement that starts with a tab, NUL or "#" (skipped as blank or
//   read as a comment), and a field key that starts with a tab or NUL, get
//   "_" for that first byte; "[" and "]" in a field key (the line cut counts
//   brackets) become "_".

#include <string>
#include <string_view>

namespace qv::point {

enum class LineSection { kMeasurement, kTagKey, kTagValue, kFieldKey };

std::string AdjustKV(std::string_view s, LineSection where);
// Whether AdjustKV would change s.
bool NeedsAdjustKV(std::string_view s, LineSection where);

}  // namespace qv::point
