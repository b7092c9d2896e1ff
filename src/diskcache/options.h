#pragma once
// Settings of a cache: the defaults, the With... options applied in order at
// Open (a null option is skipped), and the ENV_DISKCACHE_... overrides applied
// after them.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "absl/time/clock.h"
#include "absl/time/time.h"

namespace qv::diskcache {

struct Options {
  std::string path;
  int64_t batch_size = 20 * 1024 * 1024;
  int32_t max_data_size = 0;  // 0 or less: no limit
  int64_t capacity = 0;       // 0 or less: no limit
  absl::Duration wakeup = absl::Seconds(3);
  mode_t dir_perms = 0750;
  mode_t file_perms = 0640;
  int64_t pos_dump_count = 100;
  absl::Duration pos_dump_interval = absl::Milliseconds(100);
  bool no_sync = false;
  bool no_fallback_on_error = false;
  bool no_pos = false;
  bool filo_drop = false;
  bool no_drop = false;
  bool no_lock = false;
  // Time source of the wake-up and position-dump rules and the time gauges.
  std::function<absl::Time()> clock = [] { return absl::Now(); };
};

using CacheOption = std::function<void(Options&)>;

CacheOption WithPath(std::string_view path);
CacheOption WithCapacity(int64_t bytes);        // ignored when <= 0
CacheOption WithWakeup(absl::Duration wakeup);  // ignored when <= 0
CacheOption WithNoPos(bool on);
CacheOption WithNoLock(bool on);
CacheOption WithNoDrop(bool on);
CacheOption WithFILODrop(bool on);
// The settings below are otherwise reachable only through the environment.
CacheOption WithBatchSize(int64_t bytes);
CacheOption WithMaxDataSize(int32_t bytes);
CacheOption WithNoSync(bool on);
CacheOption WithNoFallbackOnError(bool on);
CacheOption WithClock(std::function<absl::Time()> clock);

// Applies the ENV_DISKCACHE_... variables that are set and not empty; values
// that do not parse leave the setting as it was.
void ApplyEnvOverrides(Options& opt);

// A signed decimal with an optional sign and nothing else around it (Go's
// strconv.ParseInt in base 10); nullopt when it does not parse or fit.
std::optional<int64_t> ParseInt64(std::string_view s);

// Go's filepath.Clean: the shortest lexically equivalent path ("" -> ".").
std::string CleanPath(std::string_view path);

}  // namespace qv::diskcache
