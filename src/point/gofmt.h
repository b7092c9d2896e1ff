#pragma once
// The two Go text forms that point messages and debugging texts are fixed in:
// %q quoting and %v of a float64. Peers and tests compare these texts byte for
// byte, so they follow the Go rules rather than printf's.

#include <string>
#include <string_view>

namespace qv::point {

// Double-quoted with backslash escapes (quotes, backslashes, control and
// non-printable characters; \xNN for bytes that are not UTF-8).
std::string QuoteGo(std::string_view s);

// Shortest digits that read back to v; exponent form (1e+06, 1.5e-05) when the
// decimal exponent is below -4 or 6 and above; "+Inf", "-Inf", "NaN".
std::string FormatFloatG(double v);

}  // namespace qv::point
