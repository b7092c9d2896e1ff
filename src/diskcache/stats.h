#pragma once
// The self-metrics of one cache, kept as plain atomics until they are
// registered: every field is one series of the metric family whose name it
// carries (all labelled with the cache path; the lock series also with the
// lock type, the dropped-data series with the reason). kMetricNames is the
// registration order.

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "absl/time/time.h"

namespace qv::diskcache {

inline constexpr std::array<std::string_view, 19> kMetricNames = {
    "diskcache_dropped_data",
    "diskcache_rotate_total",
    "diskcache_remove_total",
    "diskcache_wakeup_total",
    "diskcache_pos_updated_total",
    "diskcache_seek_back_total",
    "diskcache_size",
    "diskcache_open_time",
    "diskcache_last_close_time",
    "diskcache_capacity",
    "diskcache_max_data",
    "diskcache_batch_size",
    "diskcache_datafiles",
    "diskcache_get_latency",
    "diskcache_put_latency",
    "diskcache_get_bytes",
    "diskcache_put_bytes",
    "diskcache_lock_wait_seconds",
    "diskcache_lock_contention_total"};

// Reasons of diskcache_dropped_data.
inline constexpr std::string_view kReasonExceedMaxCapacity = "exceed-max-capacity";
inline constexpr std::string_view kReasonBadDataFile = "bad-data-file";
inline constexpr std::string_view kReasonTooSmallReadBuffer = "too-small-read-buffer";

// Count and sum of a summary; quantiles are the registry's business.
struct SummaryStat {
  std::atomic<int64_t> count{0};
  std::atomic<double> sum{0};
  void Observe(double v) {
    count.fetch_add(1, std::memory_order_relaxed);
    sum.fetch_add(v, std::memory_order_relaxed);
  }
};

// Buckets of diskcache_lock_wait_seconds, in seconds.
inline constexpr std::array<double, 10> kLockWaitBuckets = {0.0001, 0.0005, 0.001, 0.005, 0.01,
                                                            0.05,   0.1,    0.5,   1,     5};

struct HistogramStat {
  std::atomic<int64_t> count{0};
  std::atomic<double> sum{0};
  // Cumulative counts per upper bound of kLockWaitBuckets.
  std::array<std::atomic<int64_t>, kLockWaitBuckets.size()> buckets{};
  void Observe(double v);
};

// One instrumented lock's series.
struct LockStat {
  HistogramStat wait_seconds;          // diskcache_lock_wait_seconds
  std::atomic<int64_t> contention{0};  // diskcache_lock_contention_total
};

struct CacheStats {
  SummaryStat dropped_exceed_max_capacity;  // diskcache_dropped_data{reason="exceed-max-capacity"}
  SummaryStat dropped_bad_data_file;        // diskcache_dropped_data{reason="bad-data-file"}
  SummaryStat dropped_too_small_read_buffer;   // ...{reason="too-small-read-buffer"}
  std::atomic<int64_t> rotate_total{0};        // diskcache_rotate_total
  std::atomic<int64_t> remove_total{0};        // diskcache_remove_total
  std::atomic<int64_t> wakeup_total{0};        // diskcache_wakeup_total
  std::atomic<int64_t> pos_updated_get{0};     // diskcache_pos_updated_total{op="get"}
  std::atomic<int64_t> pos_updated_switch{0};  // diskcache_pos_updated_total{op="switch"}
  std::atomic<int64_t> seek_back_total{0};     // diskcache_seek_back_total
  std::atomic<int64_t> size{0};                // diskcache_size
  std::atomic<int64_t> open_time{0};           // diskcache_open_time (labels: see OpenLabels)
  std::atomic<int64_t> last_close_time{0};     // diskcache_last_close_time
  std::atomic<int64_t> capacity{0};            // diskcache_capacity
  std::atomic<int64_t> max_data{0};            // diskcache_max_data
  std::atomic<int64_t> batch_size{0};          // diskcache_batch_size
  std::atomic<int64_t> datafiles{0};           // diskcache_datafiles
  SummaryStat get_latency;                     // diskcache_get_latency
  SummaryStat put_latency;                     // diskcache_put_latency
  SummaryStat get_bytes;                       // diskcache_get_bytes
  SummaryStat put_bytes;                       // diskcache_put_bytes
  LockStat write_lock;                         // lock_type="write"
  LockStat read_lock;                          // lock_type="read"
  LockStat rw_lock;                            // lock_type="rw"
};

}  // namespace qv::diskcache
