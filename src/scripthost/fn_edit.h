#pragma once
// The edit family of built-ins: point editing (add_key, drop, drop_key,
// drop_origin_data, exit, get_key, nullif, rename, set_tag, set_measurement,
// pt_name, cast, setopt), typed key-value access (pt_kvs_get, pt_kvs_set,
// pt_kvs_del, pt_kvs_keys), script flow (create_point, use, sample), the
// aggregation buckets and point windows (agg_create, agg_metric,
// point_window, window_hit) and the script cache (cache_get, cache_set).

#include <cstdint>

#include "absl/status/status.h"
#include "scripthost/registry.h"

namespace qv::scripthost {

absl::Status RegisterEditBuiltins(Registry& r);

// Where `sample` takes its number from 0 to 99: by default the wall clock's
// whole microseconds since the Unix epoch, modulo 100. Tests install a source
// of their own; null restores the clock. Thread-safe.
using SampleSource = int64_t (*)();
void SetSampleSource(SampleSource source);

}  // namespace qv::scripthost
