#pragma once
// Zones by name, the way scripts and settings name them: "" and "UTC" are UTC,
// "Local" is the local zone, any other name is a zone of the IANA database
// (the files under $TZDIR, else /usr/share/zoneinfo; for a name the host has
// no file for, the program's own copy, base/zone_db.h), with its full rules.
//
// The local zone is injected: start-up (or a test) sets it with SetLocalZone.
// Until then it is the host's zone as found once, when the program starts, by
// the usual rules (TZ, else /etc/localtime). Nothing here reads the
// environment after that, so a running agent never changes zone under the
// scripts.
//
// LoadZone refuses names that are not plain zone names (absolute paths, "..",
// characters no zone name has), so a name taken from data never opens another
// file. Its error is "unknown time zone NAME". Loaded zones are kept; names
// that fail are not, so unknown names from data cannot grow any table.

#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"

namespace qv::gotime {

absl::TimeZone LocalZone();
void SetLocalZone(absl::TimeZone zone);

absl::StatusOr<absl::TimeZone> LoadZone(std::string_view name);

}  // namespace qv::gotime
