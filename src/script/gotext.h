#pragma once
// Text rules the script language shares with its messages: UTF-8 decoding in
// which an undecodable byte reads as U+FFFD of width 1, and the quoting forms
// its messages print (a quoted text, a quoted character, a quoted text cut
// after n characters, and "U+0071 'q'").

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::script {

inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune;
  int width;  // bytes taken; 0 only at the end of the text
};

// Decodes the character starting at byte i (i < s.size()).
DecodedRune DecodeRune(std::string_view s, size_t i);

// Appends the UTF-8 form of r (a valid code point).
void AppendRune(std::string& out, char32_t r);

// Whether r is a letter, mark, number, punctuation, symbol or the ASCII blank.
bool IsPrint(char32_t r);

// "abc" with escapes for quotes, backslashes and unprintable characters.
std::string Quote(std::string_view s);
// 'a' with escapes.
std::string QuoteRune(char32_t r);
// Quote of the first max_runes characters of s.
std::string QuotePrefix(std::string_view s, size_t max_runes);
// U+0071 'q' (the character part only when printable).
std::string FormatUnicode(char32_t r);

}  // namespace qv::script
