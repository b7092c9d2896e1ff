#pragma once
// The declarations of the network family's built-ins, one maker per
// built-in, and the lookups they are made of.

#include <map>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "scripthost/ipdb.h"
#include "scripthost/registry.h"

namespace qv::scripthost::netfn {

Builtin CIDRBuiltin();
Builtin GeoIPBuiltin();
Builtin UserAgentBuiltin();
Builtin QueryReferTableBuiltin();
Builtin MQueryReferTableBuiltin();
Builtin HTTPRequestBuiltin();

// One line on the built-ins' logger.
void LogDebug(std::string_view text);
void LogError(std::string_view text);

// Whether the address lies in the CIDR prefix; the prefix is read first, so
// its error wins when both texts are bad.
absl::StatusOr<bool> CIDRContains(std::string_view ip, std::string_view prefix);

// city, province, country and isp of the address; no database gives an
// empty map, a lookup failure the database's error.
absl::StatusOr<std::map<std::string, std::string>> GeoIPHandle(const IPdb* db, std::string_view ip);

}  // namespace qv::scripthost::netfn
