/*
 * Filters the text in one pass into a new string: "a b\n" becomes "ab".
 */
#include "base/trim_string.h"

namespace qv::base {

std::string TrimString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

}  // namespace qv::base
