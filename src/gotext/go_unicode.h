#pragma once
// Unicode case mapping and character classes as Go's unicode and strings
// packages have them, over tables generated from the Go release named in the
// .inc files (tests/data/gen_text_tables.go).
//
// Case mapping is simple (one rune to one rune: "ß" stays "ß"); the string
// forms decode with Go's rules, so each byte that is not valid UTF-8 comes out
// as U+FFFD. IsSpace is unicode.IsSpace, IsHan membership of the Han script.

#include <string>
#include <string_view>

namespace qv::gotext {

char32_t ToLowerRune(char32_t r);
char32_t ToUpperRune(char32_t r);
bool IsSpaceRune(char32_t r);
bool IsHanRune(char32_t r);

std::string ToLowerUTF8(std::string_view s);
std::string ToUpperUTF8(std::string_view s);

// strings.TrimSpace: leading and trailing Unicode white space removed.
std::string_view TrimSpaceUTF8(std::string_view s);
// strings.Trim: leading and trailing runes that occur in `cutset` removed (an
// invalid byte in either counts as U+FFFD).
std::string_view TrimCutsetUTF8(std::string_view s, std::string_view cutset);

// The number of runes, each invalid byte counting as one.
size_t RuneCount(std::string_view s);

}  // namespace qv::gotext
