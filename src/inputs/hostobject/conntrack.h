#pragma once
// The kernel's connection-tracking table: its size and limit from
// sys/net/netfilter, and the per-CPU statistics of net/stat/nf_conntrack
// summed over the CPUs. Never fails: an unreadable size or limit is -1,
// unreadable or malformed statistics leave all eight sums 0.

#include <cstdint>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "inputs/hostobject/host_paths.h"

namespace qv::inputs::hostobject {

struct ConntrackInfo {
  int64_t Current = -1;  // entries
  int64_t Limit = -1;    // entries_limit
  int64_t Found = 0;     // stat_found, and so on below
  int64_t Invalid = 0;
  int64_t Ignore = 0;
  int64_t Insert = 0;
  int64_t InsertFailed = 0;
  int64_t Drop = 0;
  int64_t EarlyDrop = 0;
  int64_t SearchRestart = 0;
};

struct ConntrackStatistics {
  uint64_t found = 0, invalid = 0, ignore = 0, insert = 0, insertFailed = 0, drop = 0,
           earlyDrop = 0, searchRestart = 0;
};

// The sums of a net/stat/nf_conntrack text: a header line, then one line of
// 16 or 17 hexadecimal columns per CPU; any other line is an error.
absl::StatusOr<ConntrackStatistics> ParseConntrackStatistics(std::string_view text);

ConntrackInfo CollectConntrack(const HostPaths& paths = {});

}  // namespace qv::inputs::hostobject
