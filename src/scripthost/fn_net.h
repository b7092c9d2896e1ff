#pragma once
// The network and client built-ins: cidr, geoip, user_agent,
// query_refer_table, mquery_refer_table and http_request.

#include "absl/status/status.h"
#include "scripthost/registry.h"

namespace qv::scripthost {

absl::Status RegisterNetBuiltins(Registry& r);

}  // namespace qv::scripthost
