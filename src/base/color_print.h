#pragma once
// The installer's console printers. All write to standard output. Printf and
// Println never add colour; Infof (green), Warnf (yellow) and Errorf (red)
// wrap the text in ESC "[<code>m" ... ESC "[0m" when colour is on. Colour is
// off when NO_COLOR is set to a non-empty value, when TERM is "dumb", or when
// standard output is not a terminal, decided once per process. No line feed
// is added: the format ends with one.

#include <string>
#include <string_view>
#include <type_traits>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"

namespace qv::base::colorprint {

// Escape codes of the coloured printers.
inline constexpr int kGreen = 32;
inline constexpr int kYellow = 33;
inline constexpr int kRed = 31;

// Writes `text` to standard output, in `color` when colour is on (0: plain).
void Write(int color, std::string_view text);

template <typename... Args>
void Printf(const absl::FormatSpec<Args...>& format, const Args&... args) {
  Write(0, absl::StrFormat(format, args...));
}
template <typename... Args>
void Infof(const absl::FormatSpec<Args...>& format, const Args&... args) {
  Write(kGreen, absl::StrFormat(format, args...));
}
template <typename... Args>
void Warnf(const absl::FormatSpec<Args...>& format, const Args&... args) {
  Write(kYellow, absl::StrFormat(format, args...));
}
template <typename... Args>
void Errorf(const absl::FormatSpec<Args...>& format, const Args&... args) {
  Write(kRed, absl::StrFormat(format, args...));
}

namespace internal {
template <typename T>
std::string Text(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else {
    return absl::StrCat(value);
  }
}
}  // namespace internal

// The values separated by spaces, then a line feed.
template <typename... Args>
void Println(const Args&... args) {
  std::string line;
  ((line += internal::Text(args), line += ' '), ...);
  if (!line.empty()) line.pop_back();
  line += '\n';
  Write(0, line);
}

}  // namespace qv::base::colorprint
