#pragma once
// The content of the remote-control status reply: every key of the agent's
// status snapshot at the top level, followed by "config_info", the
// configuration-file table of the input registry ({"inputs": ..., "quorvel":
// the main file's entry}) copied under the registry's lock.

#include <functional>
#include <string>

#include "absl/status/statusor.h"

namespace qv::httpapi {

// The status snapshot as a JSON object; the agent's start-up installs the
// one that reads the process's statistics.
using StatsSource = std::function<absl::StatusOr<std::string>()>;
void SetStatsSource(StatsSource source);

// Fails with "get stats failed: %w" when the snapshot does (or none is
// installed). Creates the registry's main-file entry when it is missing.
absl::StatusOr<std::string> GetQuorvelStats();

}  // namespace qv::httpapi
