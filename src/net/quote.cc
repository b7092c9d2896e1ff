/*
 * Turns text into a double-quoted, escaped form for messages.
 */
#include "net/quote.h"

#include "absl/strings/str_format.h"

namespace qv::net {

std::string Quote(std::string_view s) {
  std::string out = "\"";
  // Taken as unsigned so that bytes from 0x80 up are not negative and caught by the c < 0x20 test;
  // UTF-8 text thus passes through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += absl::StrFormat("\\x%02x", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace qv::net
