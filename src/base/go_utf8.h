#pragma once
// UTF-8 decoding with Go's rules, shared by the quoting and JSON helpers so
// that both agree on what counts as one invalid byte: a surrogate, an overlong
// form, a value above U+10FFFF or a cut sequence decodes as U+FFFD of width 1,
// and decoding resumes at the next byte.

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::base {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct DecodedRune {
  char32_t rune;
  int size;  // bytes consumed; 1 with kRuneError for an invalid byte
};

// Decodes the first rune of a non-empty text.
DecodedRune DecodeRune(std::string_view s);

// Appends the UTF-8 form of r; surrogates and values above kMaxRune become
// U+FFFD.
void AppendRune(std::string* out, char32_t r);

// Whether s holds nothing but valid UTF-8.
bool ValidUTF8(std::string_view s);

// s with each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ToValidUTF8(std::string_view s);

}  // namespace qv::base
