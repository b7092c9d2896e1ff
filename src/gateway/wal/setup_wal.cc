/*
 * Opens the disk caches of a client and wraps each in a write-ahead queue. SetupWAL walks the
 * categories, derives path, capacity and drop policy for each, and lets DoSetupWAL open the cache;
 * the fail cache comes last, by the same route. A full file system does not stop the setup, while
 * another open error ends it at once. The same conf is passed to each queue in turn.
 */
#include "gateway/wal/setup_wal.h"

#include <algorithm>
#include <filesystem>

#include "absl/strings/str_format.h"
#include "base/go_quote.h"
#include "base/install_paths.h"
#include "diskcache/disk_cache.h"
#include "gateway/wal/late_cache.h"
#include "gateway/wal/wal_log.h"

namespace qv::gateway {
namespace {

constexpr int64_t kGiB = 1073741824;
// 128 MiB.
constexpr int64_t kObjectCapacity = 134217728;

absl::StatusOr<std::unique_ptr<WALQueue>> DoSetupWAL(WALConf& conf, point::Category cat,
                                                     const std::vector<diskcache::CacheOption>& opts,
                                                     const WALWait& wait) {
  absl::StatusOr<std::unique_ptr<diskcache::DiskCache>> dc = diskcache::Open(opts);
  if (dc.ok()) return NewWAL(conf, cat, DiskCacheAdapter(std::move(*dc)), wait);
  if (!IsNoRoom(dc.status())) return dc.status();
  // A full file system is a full queue, not a broken one: it is opened once
  // there is room.
  WALLog()->Errorf("disk cache of %s not opened: %s; its writes are refused until it opens",
                   point::String(cat), dc.status().message());
  // The options are copied into the late cache, which needs them again for each attempt.
  return NewWAL(conf, cat, LateDiskCache(opts, dc.status()), wait);
}

// The product is taken in floating point and cut to whole bytes afterwards, so fractions count:
// 0.5 gives 536870912, where converting 0.5 first would give 0.
int64_t GeneralCapacity(const WALConf& conf) {
  return static_cast<int64_t>(conf.MaxCapacityGB * static_cast<double>(kGiB));
}

}  // namespace

// The two object categories have a fixed size that the configured capacity neither raises nor
// lowers.
int64_t WALCapacity(const WALConf& conf, point::Category cat) {
  if (cat == point::Category::kObject || cat == point::Category::kCustomObject) {
    return kObjectCapacity;
  }
  return GeneralCapacity(conf);
}

// The list is matched against the alias, not against the name used for the category's directory.
// An empty list makes no category no-drop.
bool IsNoDropWAL(const WALConf& conf, point::Category cat) {
  const std::string_view alias = point::Alias(cat);
  return std::any_of(conf.NoDropCategories.begin(), conf.NoDropCategories.end(),
                     [alias](const std::string& c) { return c == alias; });
}

absl::Status SetupWAL(WALConf& conf, const WALSetup& setup, WALSet& out) {
  const std::filesystem::path root(conf.Path);
  for (point::Category cat : point::AllCategories()) {
    // This category gets no entry in the map, so a lookup by category must allow for a missing
    // queue.
    if (cat == point::Category::kDialTesting) {
      WALLog()->Infof("ignore WAL on dial-testing");
      continue;
    }
    // Decided once and used twice, for the disk cache's options and for the queue itself, so that
    // both follow the same policy.
    const bool no_drop = IsNoDropWAL(conf, cat);
    std::vector<diskcache::CacheOption> opts = {
        diskcache::WithPath(base::CleanPath((root / std::string(point::String(cat))).string())),
        diskcache::WithNoPos(conf.NoPos),
        diskcache::WithNoLock(setup.no_lock),
        diskcache::WithWakeup(setup.wakeup),
        diskcache::WithCapacity(WALCapacity(conf, cat)),
        no_drop ? diskcache::WithNoDrop(true) : diskcache::WithFILODrop(true),
    };
    absl::StatusOr<std::unique_ptr<WALQueue>> q = DoSetupWAL(conf, cat, opts, setup.wait);
    if (!q.ok()) {
      WALLog()->Errorf("NewWALCache %s with capacity %f GB: %s",
                       (root / std::string(point::String(cat))).string(), conf.MaxCapacityGB,
                       q.status().message());
      return q.status();
    }
    (*q)->set_no_drop(no_drop);
    WALLog()->Infof("diskcache.New on %s ok(%s)", base::Quote(point::Alias(cat)), (*q)->String());
    out.walq[cat] = std::move(*q);
  }
  // Unlike the category queues, the fail cache may drop whatever the no-drop list says, and
  // conf.NoPos is not applied to it.
  std::vector<diskcache::CacheOption> fc_opts = {
      diskcache::WithPath(base::CleanPath((root / "fc").string())),
      diskcache::WithFILODrop(true),
      diskcache::WithNoLock(setup.no_lock),
      diskcache::WithWakeup(setup.wakeup),
      diskcache::WithCapacity(GeneralCapacity(conf)),
  };
  // The fail cache belongs to no single category, hence kUnknown.
  absl::StatusOr<std::unique_ptr<WALQueue>> fc =
      DoSetupWAL(conf, point::Category::kUnknown, fc_opts, setup.wait);
  if (!fc.ok()) return fc.status();
  // Reached only when every category queue was built, so after a failed setup this call has not
  // set the fail cache.
  out.fail = std::move(*fc);
  return absl::OkStatus();
}

}  // namespace qv::gateway
