#pragma once
// Go's quoted texts: %q of a string (strconv.Quote), %q of a rune
// (strconv.QuoteRune) and %#U, with Go's idea of a printable rune.
//
// Quote keeps printable runes as they are, escapes " and \, writes
// \a \b \f \n \r \t \v, \xNN for other control bytes and for each byte that is
// not valid UTF-8, and \uNNNN or \UNNNNNNNN for other non-printable runes.
// QuotePrefix(s, n) is %.nq: Quote of the first n runes of s (each invalid
// byte counts as one).
// QuoteRune does the same between single quotes; a surrogate or a value above
// U+10FFFF is quoted as U+FFFD. QuoteUnicode(r) is %#U: "U+1F600 '😀'", and
// only "U+007F" when r is not printable.
//
// Unquote is strconv.Unquote: a "..." or '...' literal with Go's escapes
// (\xNN and \NNN give single bytes, invalid UTF-8 becomes U+FFFD), or a `...`
// raw literal (carriage returns dropped). Anything else fails with "invalid
// syntax".
//
// QuoteHexBytes is the quoting of the time package's error texts: printable
// ASCII as it is (with \" and \\), every other byte as \xNN.
//
// IsPrint is strconv.IsPrint (letters, marks, numbers, punctuation, symbols and
// the ASCII space) over the Unicode tables of the Go release that made
// go_print_table.inc.

#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::base {

bool IsPrint(char32_t r);

void AppendQuote(std::string* out, std::string_view s);
std::string Quote(std::string_view s);
std::string QuotePrefix(std::string_view s, size_t runes);
std::string QuoteRune(char32_t r);
std::string QuoteUnicode(char32_t r);
std::string QuoteHexBytes(std::string_view s);

absl::StatusOr<std::string> Unquote(std::string_view s);

}  // namespace qv::base
