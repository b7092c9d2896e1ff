/*
 * Turns caller choices into closures that GetCfg runs, in list order, on a record taken from the
 * free list. Plain settings overwrite what stands there, while the two key lists grow. Each record
 * taken with GetCfg is meant to be handed back through PutCfg. The default sets are ordinary
 * option lists, so a caller can add its own options behind them.
 */
#include "point/options.h"

#include <mutex>

#include "point/category.h"
#include "point/free_list.h"
#include "point/new_kv.h"

namespace qv::point {

namespace {}  // namespace

Option WithTime(absl::Time t) { return WithTimestamp(absl::ToUnixNanos(t)); }
Option WithTimestamp(int64_t unix_nano) {
  return [unix_nano](Cfg& c) { c.timestamp = unix_nano; };
}
Option WithExtraTags(const std::map<std::string, std::string>& tags) {
  // The closure owns a copy of the map, and NewTags runs again on every application.
  return [tags](Cfg& c) { c.extra_tags = NewTags(tags); };
}
Option WithPrecision(Precision p) {
  return [p](Cfg& c) { c.precision = p; };
}
Option WithDotInKey(bool on) {
  return [on](Cfg& c) { c.enable_dot_in_key = on; };
}
Option WithStrField(bool on) {
  return [on](Cfg& c) { c.enable_str_field = on; };
}
Option WithMaxFieldValLen(int n) {
  return [n](Cfg& c) { c.max_field_val_len = n; };
}
Option WithDisabledKeys(std::vector<KeyRef> keys) {
  return [keys = std::move(keys)](Cfg& c) {
    // Keys are copied, not moved, so that one option can serve many records; duplicates stay.
    c.disabled_keys.insert(c.disabled_keys.end(), keys.begin(), keys.end());
  };
}
Option WithRequiredKeys(std::vector<KeyRef> keys) {
  return [keys = std::move(keys)](Cfg& c) {
    c.required_keys.insert(c.required_keys.end(), keys.begin(), keys.end());
  };
}
Option WithCallback(Callback cb) {
  return [cb = std::move(cb)](Cfg& c) { c.callback = cb; };
}

std::unique_ptr<Cfg> GetCfg(const std::vector<Option>& opts) {
  std::unique_ptr<Cfg> cfg = FreeListOf<Cfg>().Get();
  cfg->enc = DefaultEncoding();  // a pooled record may predate a change of the default
  for (const auto& o : opts) {
    if (o) o(*cfg);
  }
  return cfg;
}

void PutCfg(std::unique_ptr<Cfg> cfg) {
  if (!cfg) return;
  *cfg = Cfg();
  // The reset must come first, since GetCfg refreshes only enc.
  FreeListOf<Cfg>().Put(std::move(cfg));
}

std::vector<Option> CommonLoggingOptions() { return {WithDotInKey(false)}; }

std::vector<Option> DefaultMetricOptions() { return {WithStrField(false), WithDotInKey(true)}; }

std::vector<Option> DefaultLoggingOptions() {
  // The 32 MiB limit equals Cfg's own default, so it matters only after an option that set
  // another.
  return {WithDotInKey(false), WithDisabledKeys(DisabledKeys(Category::kLogging)),
          WithMaxFieldValLen(32 * 1024 * 1024), WithRequiredKeys(RequiredKeys(Category::kLogging))};
}

std::vector<Option> DefaultObjectOptions() {
  return {WithDisabledKeys(DisabledKeys(Category::kObject)), WithMaxFieldValLen(32 * 1024 * 1024),
          WithDotInKey(false), WithRequiredKeys(RequiredKeys(Category::kObject))};
}

}  // namespace qv::point
