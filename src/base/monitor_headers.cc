/*
 * Splits a header at each '|', keeping empty columns: "a||b" gives three.
 */
#include "base/monitor_headers.h"

#include "absl/strings/str_split.h"
#include "base/strview.h"

namespace qv::base {

std::vector<std::string> MonitorColumns(std::string_view header) {
  return absl::StrSplit(ToAbsl(header), '|');
}

}  // namespace qv::base
