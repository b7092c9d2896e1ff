#pragma once
// A float field's text, as base::AppendFloat(v, 'f', -1) writes it (Go's
// strconv.FormatFloat with 'f' and -1: the fewest digits that read back to v,
// in plain notation), written into a buffer sized beforehand. Values of
// fifteen significant digits or fewer, in [1e-5, 1e15), take a path of one
// multiplication and one division; the others the general formatting.

#include <cstddef>

namespace qv::point::lineproto {

// Room WriteFloat needs for v: 24 bytes in [1e-5, 1e15) and for zero, more
// for the long plain texts of very large and very small values.
size_t FloatTextBound(double v);

// Writes v's text at out and returns its end. v is finite.
char* WriteFloat(char* out, double v);

}  // namespace qv::point::lineproto
