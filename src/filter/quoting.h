#pragma once
// Go-style quoting used in this module's messages: %q of a string and of a
// character, %#U of a character, the first n characters of a text, and
// UTF-8 encoding of one character.

#include <string>
#include <string_view>

namespace qv::filter {

std::string QuoteString(std::string_view s);
std::string QuoteRune(char32_t r);
std::string FormatRuneU(char32_t r);
std::string_view FirstRunes(std::string_view s, size_t n);
void AppendUtf8(std::string* out, char32_t r);

}  // namespace qv::filter
