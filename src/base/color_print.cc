/*
 * Writes text to standard output, adding a colour code and a reset when colour is wanted and
 * allowed.
 */
#include "base/color_print.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/strview.h"

namespace qv::base::colorprint {

namespace {

bool ColorEnabled() {
  static const bool enabled = [] {
    const char* no_color = std::getenv("NO_COLOR");
    if (no_color != nullptr && *no_color != '\0') return false;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::string_view(term) == "dumb") return false;
    // A pipe or a file gets plain text, free of escape bytes.
    return isatty(STDOUT_FILENO) == 1;
  }();
  return enabled;
}

}  // namespace

void Write(int color, std::string_view text) {
  std::string out;
  if (color != 0 && ColorEnabled()) {
    out = absl::StrCat("\x1b[", color, "m", base::ToAbsl(text), "\x1b[0m");
  } else {
    out = std::string(text);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  // Flushing at once shows the text without waiting for stdio's buffer to fill, even on a pipe.
  std::fflush(stdout);
}

}  // namespace qv::base::colorprint
