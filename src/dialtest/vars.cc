/*
 * Two plain character scans, one judging variable names and the other spotting template tags
 * without parsing them.
 */
#include "dialtest/vars.h"

namespace qv::dialtest {

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

}  // namespace

bool isValidVariableName(std::string_view name) {
  if (name.empty() || !IsLetter(name[0])) return false;
  for (char c : name) {
    if (!IsLetter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

bool hasTemplateTags(std::string_view text) {
  size_t line_start = 0;
  while (line_start <= text.size()) {
    size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    const std::string_view line = text.substr(line_start, line_end - line_start);
    // Searching from open + 2 lets "{{}}" count but not "}} {{"; a tag split over two lines does
    // not count either.
    const size_t open = line.find("{{");
    if (open != std::string_view::npos && line.find("}}", open + 2) != std::string_view::npos) {
      return true;
    }
    // After the last line this is size + 1, which ends the loop.
    line_start = line_end + 1;
  }
  return false;
}

}  // namespace qv::dialtest
