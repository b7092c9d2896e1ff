/*
 * Splits a header text at each bar into its column names, in order.
 */
#include "web/monitor_headers.h"

#include "absl/strings/str_split.h"
#include "base/strview.h"

namespace qv::web {

std::vector<std::string> MonitorColumns(std::string_view header) {
  return absl::StrSplit(base::ToAbsl(header), '|');
}

}  // namespace qv::web
