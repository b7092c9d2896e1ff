#pragma once
// Point options: operations on a short-lived option record (Cfg) applied in
// order, so a later option overrides an earlier one. Records come from a
// process-wide pool (GetCfg) and go back reset (PutCfg).

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "point/encoding.h"
#include "point/keys.h"
#include "point/kvs.h"

namespace qv::point {

class Point;
using PointRef = std::shared_ptr<Point>;

// Called by the decoder on every decoded point; returns the point to keep (or
// null) and an error.
using Callback = std::function<absl::StatusOr<PointRef>(PointRef)>;

struct Cfg {
  int64_t timestamp = -1;  // Unix ns; negative means the current time
  KVs extra_tags;
  Precision precision = Precision::kNS;
  bool precheck = true;
  bool key_sorted = false;
  bool enable_dot_in_key = true;
  bool enable_str_field = true;
  bool enable_u64_field = true;
  Encoding enc = DefaultEncoding();
  Callback callback;
  int max_tags = 256;
  int max_fields = 1024;
  int max_tag_key_len = 256;
  int max_field_key_len = 256;
  int max_tag_val_len = 1024;
  int max_field_val_len = 32 * 1024 * 1024;
  int max_measurement_len = 1024;
  int max_tag_key_val_compose_len = 64 * 1024;
  std::vector<KeyRef> disabled_keys;
  std::vector<KeyRef> required_keys;
};

using Option = std::function<void(Cfg&)>;

Option WithTime(absl::Time t);
Option WithTimestamp(int64_t unix_nano);
Option WithExtraTags(const std::map<std::string, std::string>& tags);
Option WithPrecision(Precision p);
Option WithDotInKey(bool on);
Option WithStrField(bool on);
Option WithMaxFieldValLen(int n);
Option WithDisabledKeys(std::vector<KeyRef> keys);  // appended to earlier ones
Option WithRequiredKeys(std::vector<KeyRef> keys);  // appended to earlier ones
Option WithCallback(Callback cb);

// A pooled record with the options applied (null options are passed over).
std::unique_ptr<Cfg> GetCfg(const std::vector<Option>& opts = {});
// Resets the record to the defaults and returns it to the pool.
void PutCfg(std::unique_ptr<Cfg> cfg);

std::vector<Option> CommonLoggingOptions();
std::vector<Option> DefaultMetricOptions();
std::vector<Option> DefaultLoggingOptions();
std::vector<Option> DefaultObjectOptions();

}  // namespace qv::point
