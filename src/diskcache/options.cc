/*
 * Turns caller options, environment variables and path text into Options. Each With function
 * returns a closure that changes one field when Open runs it; ApplyEnvOverrides comes afterwards,
 * so the environment wins over the code. Environment values that do not parse are ignored without
 * an error and leave the field as it was.
 */
#include "diskcache/options.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "gotext/go_duration.h"
#include "base/strview.h"

namespace qv::diskcache {
namespace {

// A variable counts only when it is set and not empty.
std::optional<std::string_view> Env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  // The view points into the environment itself, so it is parsed at once and not kept.
  return std::string_view(v);
}

}  // namespace

// Accepts one optional sign and decimal digits over the whole int64_t range, with no spaces or
// other text around them.
std::optional<int64_t> ParseInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  uint64_t magnitude = 0;
  // An overflow sets ec, and stopping early, as at the x of "12x", leaves end short of the end;
  // both are refused.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // The magnitude of the minimum does not fit in int64_t, so it cannot be cast and then negated
    // like the others.
    return magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min()
                                 : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

CacheOption WithPath(std::string_view path) {
  return [p = CleanPath(path)](Options& o) { o.path = p; };
}
CacheOption WithCapacity(int64_t bytes) {
  return [bytes](Options& o) {
    // Zero and negative values keep the current capacity.
    if (bytes > 0) o.capacity = bytes;
  };
}
CacheOption WithWakeup(absl::Duration wakeup) {
  return [wakeup](Options& o) {
    if (wakeup > absl::ZeroDuration()) o.wakeup = wakeup;
  };
}
CacheOption WithNoPos(bool on) {
  return [on](Options& o) { o.no_pos = on; };
}
CacheOption WithNoLock(bool on) {
  return [on](Options& o) { o.no_lock = on; };
}
CacheOption WithNoDrop(bool on) {
  return [on](Options& o) { o.no_drop = on; };
}
CacheOption WithFILODrop(bool on) {
  return [on](Options& o) { o.filo_drop = on; };
}
CacheOption WithBatchSize(int64_t bytes) {
  // Stored as given, without a range check.
  return [bytes](Options& o) { o.batch_size = bytes; };
}
CacheOption WithMaxDataSize(int32_t bytes) {
  return [bytes](Options& o) { o.max_data_size = bytes; };
}
CacheOption WithNoSync(bool on) {
  return [on](Options& o) { o.no_sync = on; };
}
CacheOption WithNoFallbackOnError(bool on) {
  return [on](Options& o) { o.no_fallback_on_error = on; };
}
CacheOption WithClock(std::function<absl::Time()> clock) {
  return [clock = std::move(clock)](Options& o) {
    // An empty function is ignored, so the existing clock stays in use.
    if (clock) o.clock = clock;
  };
}

void ApplyEnvOverrides(Options& opt) {
  if (auto v = Env("ENV_DISKCACHE_BATCH_SIZE")) {
    if (auto n = ParseInt64(*v)) opt.batch_size = *n;
  }
  if (auto v = Env("ENV_DISKCACHE_MAX_DATA_SIZE")) {
    auto n = ParseInt64(*v);
    // Checked before narrowing; otherwise 4294967296 would turn into 0.
    if (n && *n >= std::numeric_limits<int32_t>::min() &&
        *n <= std::numeric_limits<int32_t>::max()) {
      opt.max_data_size = static_cast<int32_t>(*n);
    }
  }
  if (auto v = Env("ENV_DISKCACHE_CAPACITY")) {
    // Unlike WithCapacity, this takes zero and negative numbers too, so it can undo a capacity set
    // in code.
    if (auto n = ParseInt64(*v)) opt.capacity = *n;
  }
  // The flags can only be switched on from the environment; the text of the value does not matter.
  if (Env("ENV_DISKCACHE_NO_SYNC")) opt.no_sync = true;
  if (Env("ENV_DISKCACHE_NO_POS")) opt.no_pos = true;
  if (auto v = Env("ENV_DISKCACHE_POS_DUMP_INTERVAL")) {
    absl::StatusOr<absl::Duration> d = gotext::ParseDuration(*v);
    if (d.ok() && *d > absl::ZeroDuration()) opt.pos_dump_interval = *d;
  }
  if (auto v = Env("ENV_DISKCACHE_POS_DUMP_AT")) {
    if (auto n = ParseInt64(*v); n && *n > 0) opt.pos_dump_count = *n;
  }
  if (Env("ENV_DISKCACHE_NO_LOCK")) opt.no_lock = true;
  if (Env("ENV_DISKCACHE_NO_FALLBACK_ON_ERROR")) opt.no_fallback_on_error = true;
}

// Works on the text alone and does not look at the file system, so symbolic links are not
// resolved. For "a/./b/../c" the parts grow to a, b; the parent step removes b, and c gives "a/c".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<absl::string_view> out;
  for (absl::string_view part : absl::StrSplit(base::ToAbsl(path), '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A parent step cancels the last real name. With none left it is kept in a relative path, as
      // in "../../a", and dropped at the root, where "/../x" becomes "/x".
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back("..");
      }
      continue;
    }
    out.push_back(part);
  }
  std::string joined = absl::StrJoin(out, "/");
  if (rooted) return "/" + joined;
  return joined.empty() ? "." : joined;
}

}  // namespace qv::diskcache
