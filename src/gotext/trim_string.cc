/*
 * Copies a text byte by byte without four ASCII blanks, so UTF-8 sequences stay whole.
 */
#include "gotext/trim_string.h"

namespace qv::gotext {

std::string TrimString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

}  // namespace qv::gotext
