/*
 * Deletes escape sequences from a copy of the line, with one pattern built on first use and kept
 * until the process ends.
 */
#include "base/ansi_escape.h"

#include <cstdlib>

#include "re2/re2.h"

namespace qv::base {

const re2::RE2& AnsiPattern() {
  static const re2::RE2* re = [] {
    auto* r = new re2::RE2(
        "[\\x1b\\x{9b}][\\[\\]()#;?]*"
        "(?:(?:(?:[a-zA-Z\\d]*(?:;[a-zA-Z\\d]*)*)?\\x07)"
        "|(?:(?:\\d{1,4}(?:;\\d{0,4})*)?[\\dA-PRZcf-nqrty=><~]))");
    if (!r->ok()) std::abort();  // a fixed pattern: a failure is a build fault
    return r;
  }();
  return *re;
}

// ESC "[31mred" ESC "[0m" comes back as "red".
std::string StripAnsi(std::string_view line) {
  std::string out(line);
  re2::RE2::GlobalReplace(&out, AnsiPattern(), "");
  return out;
}

}  // namespace qv::base
