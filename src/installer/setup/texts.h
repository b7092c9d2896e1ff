#pragma once
// Small text forms of the set-up steps' log lines and flag values.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/logger.h"

namespace qv::installer::setup {

// The installer library's logger "upgrade".
std::shared_ptr<base::Logger> UpgradeLog();

// Go's %#v of a []string: []string{"a", "b"}.
std::string GoSyntax(const std::vector<std::string>& list);
// Go's %#v of a map[string]string, keys sorted: map[string]string{"a":"b"}.
std::string GoSyntax(const std::map<std::string, std::string>& map);

// Texts longer than 5 characters keep their first 5, each further character
// becomes "*"; shorter texts come back unchanged.
std::string maskPassword(std::string_view text);

// Every URL of a ","-separated list with its token masked.
std::string MaskURLList(std::string_view urls);

// "true"/"false".
inline const char* BoolText(bool b) { return b ? "true" : "false"; }

}  // namespace qv::installer::setup
