/*
 * Renders each byte of a string as a number, decimal or hexadecimal, between brackets.
 */
#include "point/text.h"

#include "absl/strings/str_format.h"

namespace qv::point::text {

std::string BytesList(std::string_view b) {
  std::string out = "[";
  for (size_t i = 0; i < b.size(); i++) {
    if (i > 0) out += ' ';
    // The cast keeps bytes above 127 positive where char is signed: 0xff prints 255, not -1.
    out += std::to_string(static_cast<unsigned char>(b[i]));
  }
  out += ']';
  return out;
}

std::string BytesLiteral(const std::string* b) {
  if (b == nullptr) return "[]byte(nil)";
  std::string out = "[]byte{";
  for (size_t i = 0; i < b->size(); i++) {
    if (i > 0) out += ", ";
    absl::StrAppendFormat(&out, "0x%x", static_cast<unsigned char>((*b)[i]));
  }
  out += '}';
  return out;
}

}  // namespace qv::point::text
