#pragma once
// The answer of the `version` sub-command: one "Label: value" line per fact,
// labels right-aligned. The installer keeps an install's edition across an
// upgrade by finding "Build Tag: lite" or "Build Tag: sordane" in it, so that
// line is always written, "standard" for the standard edition.

#include <string>
#include <string_view>

namespace qv::cmds {

struct VersionFacts {
  std::string version, commit, branch, build_at, os_arch;
  std::string build_tag;  // "lite", "sordane", or empty for the standard edition
};

std::string VersionText(const VersionFacts& facts);

}  // namespace qv::cmds
