#pragma once
// What the agent reports about itself: build version, commit, build time, the
// platform it was built for and the process's start time.

#include <string>

#include "absl/time/time.h"

namespace qv::httpapi {

const std::string& Version();    // "1.92.0"
const std::string& Commit();     // ten hex digits of the source revision
const std::string& BuildAt();    // UTC build time
const std::string& BuildOS();    // "linux"
const std::string& BuildArch();  // "amd64", "arm64", ...

// Fixed the first time any of these is called; main calls it at start.
absl::Time StartTime();
std::string UptimeText();  // time since StartTime as a duration text
// The id of this run of the agent, set by its start-up ("" until then).
std::string RuntimeID();
void SetRuntimeID(std::string id);
// The host name the replies carry ("not-set" until the configuration sets it).
std::string HostName();

}  // namespace qv::httpapi
