#pragma once
// The program's own copy of the zone database, for hosts without zone files
// (the static agent is shipped to such hosts). Zones load from the host's
// files when they are there ($TZDIR, else /usr/share/zoneinfo) and from the
// copy otherwise: InstallZoneSource makes Abseil's zone loader do so.

#include <optional>
#include <string_view>

namespace qv::gotime {

// Once per process; LoadZone and LocalZone call it before they load.
void InstallZoneSource();

// The copy's zone file of that name, unpacked on first use.
std::optional<std::string_view> EmbeddedZone(std::string_view name);
bool HasEmbeddedZone(std::string_view name);
// The tzdata release the copy was made from ("2025b").
std::string_view EmbeddedZoneVersion();

}  // namespace qv::gotime
