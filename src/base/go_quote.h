#pragma once
// Go's quoted texts: %q of a string (strconv.Quote), %q of a rune
// (strconv.QuoteRune) and %#U, with Go's idea of a printable rune.
//
// Quote keeps printable runes as they are, escapes " and \, writes
// \a \b \f \n \r \t \v, \xNN for other control bytes and for each byte that is
// not valid UTF-8, and \uNNNN or \UNNNNNNNN for other non-printable runes.
// QuoteRune does the same between single quotes; a surrogate or a value above
// U+10FFFF is quoted as U+FFFD. QuoteUnicode(r) is %#U: "U+1F600 '😀'", and
// only "U+007F" when r is not printable.
//
// QuoteHexBytes is the quoting of the time package's error texts: printable
// ASCII as it is (with \" and \\), every other byte as \xNN.
//
// IsPrint is strconv.IsPrint (letters, marks, numbers, punctuation, symbols and
// the ASCII space) over the Unicode tables of the Go release that made
// go_print_table.inc.

#include <string>
#include <string_view>

namespace qv::base {

bool IsPrint(char32_t r);

void AppendQuote(std::string* out, std::string_view s);
std::string Quote(std::string_view s);
std::string QuoteRune(char32_t r);
std::string QuoteUnicode(char32_t r);
std::string QuoteHexBytes(std::string_view s);

}  // namespace qv::base
