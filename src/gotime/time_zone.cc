/*
 * Resolves zone names to Abseil zones and holds the process-wide local zone. A name passes through
 * fixed answers for UTC and "Local", then a cache, then a check of its spelling and existence, and
 * only then reaches Abseil's loader, whose result is cached. The local zone lives in its own
 * mutex-guarded slot, filled by whichever comes first, a SetLocalZone call or the host lookup in
 * LocalZone. Both the slot and the cache are allocated once and never destroyed, so they can be
 * used during static initialization and at exit.
 */
#include "gotime/time_zone.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "base/strview.h"
#include "gotime/zone_db.h"

namespace qv::gotime {
namespace {

constexpr size_t kMaxZoneName = 64;

struct LocalSlot {
  absl::Mutex mu;
  // Needed because a default absl::TimeZone is UTC and so cannot mark an empty slot.
  bool set ABSL_GUARDED_BY(mu) = false;
  absl::TimeZone zone ABSL_GUARDED_BY(mu);
};

LocalSlot& Local() {
  static LocalSlot* slot = new LocalSlot;
  return *slot;
}

const std::string& ZoneDir() {
  static const std::string* dir = [] {
    const char* env = std::getenv("TZDIR");
    return new std::string(env != nullptr && *env != '\0' ? env : "/usr/share/zoneinfo");
  }();
  return *dir;
}

// Zone names are path-like words: "America/Argentina/Buenos_Aires",
// "Etc/GMT+8", "EST5EDT".
bool IsPlainZoneName(std::string_view name) {
  // Abseil takes "localtime" as the host's own zone, which would bypass the zone given to
  // SetLocalZone.
  if (name.empty() || name.size() > kMaxZoneName || name == "localtime") return false;
  size_t part_start = 0;
  // The index runs one past the end so the last part is checked like the others. A leading,
  // trailing or doubled slash gives an empty part and is refused; in "Asia/../UTC" the second part
  // starts with a dot.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/') {
      const std::string_view part = name.substr(part_start, i - part_start);
      if (part.empty() || part.front() == '.') return false;
      part_start = i + 1;
      continue;
    }
    const char c = name[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '+' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool IsZoneFile(const std::string& name) {
  struct stat st;
  const std::string path = ZoneDir() + "/" + name;
  // stat follows links, so a linked zone name counts, while a directory such as "Asia" does not.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct ZoneCache {
  absl::Mutex mu;
  absl::flat_hash_map<std::string, absl::TimeZone> zones ABSL_GUARDED_BY(mu);
};

ZoneCache& Cache() {
  static ZoneCache* cache = new ZoneCache;
  return *cache;
}

}  // namespace

absl::TimeZone LocalZone() {
  // Must precede the lookup below, so that a host without zone files can still get its zone from
  // the embedded copy.
  InstallZoneSource();
  LocalSlot& slot = Local();
  absl::MutexLock lock(&slot.mu);
  if (!slot.set) {
    slot.zone = absl::LocalTimeZone();
    slot.set = true;
  }
  return slot.zone;
}

// The host's zone is taken when the program starts, not when a script first
// asks for it.
namespace {
[[maybe_unused]] const absl::TimeZone kHostZoneAtStart = LocalZone();
}  // namespace

void SetLocalZone(absl::TimeZone zone) {
  LocalSlot& slot = Local();
  absl::MutexLock lock(&slot.mu);
  slot.zone = zone;
  slot.set = true;
}

absl::StatusOr<absl::TimeZone> LoadZone(std::string_view name) {
  if (name.empty() || name == "UTC") return absl::UTCTimeZone();
  if (name == "Local") return LocalZone();
  InstallZoneSource();
  ZoneCache& cache = Cache();
  {
    absl::ReaderMutexLock lock(&cache.mu);
    // The lookup takes the view itself, so a cached name costs no string allocation.
    if (auto it = cache.zones.find(base::ToAbsl(name)); it != cache.zones.end()) return it->second;
  }
  const std::string key(name);
  absl::TimeZone zone;
  // The spelling is checked first because IsZoneFile joins the name to a directory path. Loading
  // happens with no lock held, so two threads may load the same new name; emplace then keeps the
  // first entry and both callers get an equal zone.
  if (!IsPlainZoneName(name) || !(IsZoneFile(key) || HasEmbeddedZone(key)) ||
      !absl::LoadTimeZone(key, &zone)) {
    return absl::NotFoundError(absl::StrCat("unknown time zone ", base::ToAbsl(name)));
  }
  absl::MutexLock lock(&cache.mu);
  cache.zones.emplace(key, zone);
  return zone;
}

}  // namespace qv::gotime
