/*
 * Formats version facts as "label: value" lines in a fixed order, writing an empty build tag as
 * "standard".
 */
#include "cmds/version_text.h"

#include <utility>

#include "absl/strings/str_format.h"

namespace qv::cmds {

std::string VersionText(const VersionFacts& f) {
  const std::pair<std::string_view, std::string_view> lines[] = {
      {"Version", f.version},
      {"Commit", f.commit},
      {"Branch", f.branch},
      {"Build At", f.build_at},
      {"OS/Arch", f.os_arch},
      {"Build Tag", f.build_tag.empty() ? std::string_view("standard") : f.build_tag},
  };
  std::string out;
  for (const auto& [label, value] : lines) {
    // %10s pads on the left, so "Version" with its seven letters gets three spaces.
    absl::StrAppendFormat(&out, "%10s: %s\n", label, value);
  }
  return out;
}

}  // namespace qv::cmds
