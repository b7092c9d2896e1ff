/*
 * Exports the statistics of the tracked caches as Prometheus metric families. A table built once
 * gives each family its name, type, label names and an emit function; on every gather the
 * collector runs each emit function over each tracked cache. Values are read from the cache's own
 * atomics at that moment, so nothing is stored here between gathers. A cache has to be tracked
 * while it is alive and untracked before it is destroyed, and one mutex keeps both apart from a
 * running gather.
 */
#include "diskcache/metrics.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "diskcache/disk_cache.h"
#include "metrics.pb.h"

namespace qv::diskcache {
namespace {

namespace pb = io::prometheus::client;

// Label pairs of one series, names sorted; values in that order.
using Labels = std::vector<std::pair<std::string, std::string>>;
using Emit = std::function<void(const DiskCache&, pb::MetricFamily*)>;

// The returned metric belongs to the family. Labels are written in the order given, so callers
// must pass them sorted by name.
pb::Metric* AddMetric(pb::MetricFamily* fam, const Labels& labels) {
  pb::Metric* m = fam->add_metric();
  for (const auto& [k, v] : labels) {
    pb::LabelPair* lp = m->add_label();
    lp->set_name(k);
    lp->set_value(v);
  }
  return m;
}

// Sets the running total rather than adding to it, because the family is built anew for each
// gather.
void AddCounter(pb::MetricFamily* fam, const Labels& labels, double v) {
  AddMetric(fam, labels)->mutable_counter()->set_value(v);
}

void AddGauge(pb::MetricFamily* fam, const Labels& labels, double v) {
  AddMetric(fam, labels)->mutable_gauge()->set_value(v);
}

// Only count and sum are kept per cache, so the summaries carry no quantiles.
void AddSummary(pb::MetricFamily* fam, const Labels& labels, const SummaryStat& s) {
  pb::Summary* out = AddMetric(fam, labels)->mutable_summary();
  // Count and sum are loaded separately, so a sample recorded in between may show in one and not
  // yet in the other.
  out->set_sample_count(static_cast<uint64_t>(s.count.load(std::memory_order_relaxed)));
  out->set_sample_sum(s.sum.load(std::memory_order_relaxed));
}

void AddHistogram(pb::MetricFamily* fam, const Labels& labels, const HistogramStat& h) {
  pb::Histogram* out = AddMetric(fam, labels)->mutable_histogram();
  out->set_sample_count(static_cast<uint64_t>(h.count.load(std::memory_order_relaxed)));
  out->set_sample_sum(h.sum.load(std::memory_order_relaxed));
  // Bucket counts are copied without adding them up, so h.buckets[i] must already include the
  // lower buckets. There is no +Inf bucket; the sample count stands for it.
  for (size_t i = 0; i < kLockWaitBuckets.size(); ++i) {
    pb::Bucket* b = out->add_bucket();
    b->set_upper_bound(kLockWaitBuckets[i]);
    b->set_cumulative_count(static_cast<uint64_t>(h.buckets[i].load(std::memory_order_relaxed)));
  }
}

Labels PathOnly(const DiskCache& c) { return {{"path", c.Path()}}; }

// Calls fn once per lock, giving three series per cache. The member pointer selects which
// statistic of the lock is passed, so the histogram and the counter share this walk. The statistic
// goes by reference because atomics can't be copied.
template <typename Stat>
void EachLock(const DiskCache& c, const std::function<void(const Labels&, const Stat&)>& fn,
              Stat LockStat::*field) {
  const CacheStats& s = c.Stats();
  for (const auto& [type, lock] : {std::pair<const char*, const LockStat*>{"write", &s.write_lock},
                                   {"read", &s.read_lock},
                                   {"rw", &s.rw_lock}}) {
    fn({{"lock_type", type}, {"path", c.Path()}}, lock->*field);
  }
}

// One row of the export table. The labels field is only what Describe announces; the emit function
// writes its own label names, so the two must be changed together.
struct Family {
  std::string name;
  std::string help;
  pb::MetricType type;
  std::vector<std::string> labels;  // sorted
  Emit emit;
};

// The closure holds just the member pointer and gets the cache when it is called, which lets one
// table serve all caches.
Emit PathGauge(const std::atomic<int64_t> CacheStats::*field) {
  return [field](const DiskCache& c, pb::MetricFamily* f) {
    AddGauge(f, PathOnly(c), static_cast<double>((c.Stats().*field).load()));
  };
}

Emit PathCounter(const std::atomic<int64_t> CacheStats::*field) {
  return [field](const DiskCache& c, pb::MetricFamily* f) {
    AddCounter(f, PathOnly(c), static_cast<double>((c.Stats().*field).load()));
  };
}

Emit PathSummary(const SummaryStat CacheStats::*field) {
  return [field](const DiskCache& c, pb::MetricFamily* f) {
    AddSummary(f, PathOnly(c), c.Stats().*field);
  };
}

// In the order of kMetricNames.
std::vector<Family> Families() {
  using S = CacheStats;
  const std::vector<std::string> path = {"path"};
  return {
      {"diskcache_dropped_data", "Dropped data during Put() when capacity reached.",
       pb::SUMMARY, {"path", "reason"},
       [](const DiskCache& c, pb::MetricFamily* f) {
         const S& s = c.Stats();
         // Each reason gets its series even while its count is zero, so a series exists before the
         // first drop.
         for (const auto& [reason, stat] :
              {std::pair{kReasonExceedMaxCapacity, &s.dropped_exceed_max_capacity},
               {kReasonBadDataFile, &s.dropped_bad_data_file},
               {kReasonTooSmallReadBuffer, &s.dropped_too_small_read_buffer}}) {
           AddSummary(f, {{"path", c.Path()}, {"reason", std::string(reason)}}, *stat);
         }
       }},
      {"diskcache_rotate_total", "Cache rotate count, mean file rotate from data to data.0000xxx",
       pb::COUNTER, path, PathCounter(&S::rotate_total)},
      {"diskcache_remove_total",
       "Removed file count, if some file read EOF, remove it from un-read list", pb::COUNTER,
       path, PathCounter(&S::remove_total)},
      {"diskcache_wakeup_total", "Wakeup count on sleeping write file", pb::COUNTER, path,
       PathCounter(&S::wakeup_total)},
      {"diskcache_pos_updated_total", ".pos file updated count", pb::COUNTER, {"op", "path"},
       [](const DiskCache& c, pb::MetricFamily* f) {
         // One family with two series per cache, told apart by the "op" label.
         AddCounter(f, {{"op", "get"}, {"path", c.Path()}},
                    static_cast<double>(c.Stats().pos_updated_get.load()));
         AddCounter(f, {{"op", "switch"}, {"path", c.Path()}},
                    static_cast<double>(c.Stats().pos_updated_switch.load()));
       }},
      {"diskcache_seek_back_total", "Seek back when Get() got any error", pb::COUNTER, path,
       PathCounter(&S::seek_back_total)},
      {"diskcache_size",
       "Current cache size that waiting to be consumed(get). The size include header bytes",
       pb::GAUGE, path, PathGauge(&S::size)},
      {"diskcache_open_time", "Current cache Open time in unix timestamp(second)", pb::GAUGE,
       {"no_fallback_on_error", "no_lock", "no_pos", "no_sync", "path"},
       [](const DiskCache& c, pb::MetricFamily* f) {
         // Names are matched to the values of OpenLabels() by position, so a change of order in
         // either list would put values under the wrong label.
         static const char* const kNames[] = {"no_fallback_on_error", "no_lock", "no_pos",
                                              "no_sync", "path"};
         const std::vector<std::string>& values = c.OpenLabels();
         Labels labels;
         // Stops at the shorter list: missing values leave labels out instead of reading past the
         // end.
         for (size_t i = 0; i < std::size(kNames) && i < values.size(); ++i) {
           labels.emplace_back(kNames[i], values[i]);
         }
         AddGauge(f, labels, static_cast<double>(c.Stats().open_time.load()));
       }},
      {"diskcache_last_close_time", "Current cache last Close time in unix timestamp(second)",
       pb::GAUGE, path, PathGauge(&S::last_close_time)},
      {"diskcache_capacity", "Current capacity(in bytes)", pb::GAUGE, path,
       PathGauge(&S::capacity)},
      {"diskcache_max_data", "Max data to Put(in bytes), default 0", pb::GAUGE, path,
       PathGauge(&S::max_data)},
      {"diskcache_batch_size", "Data file size(in bytes)", pb::GAUGE, path,
       PathGauge(&S::batch_size)},
      {"diskcache_datafiles", "Current un-read data files", pb::GAUGE, path,
       PathGauge(&S::datafiles)},
      {"diskcache_get_latency", "Get() cost seconds", pb::SUMMARY, path,
       PathSummary(&S::get_latency)},
      {"diskcache_put_latency", "Put() cost seconds", pb::SUMMARY, path,
       PathSummary(&S::put_latency)},
      {"diskcache_get_bytes", "Cache Get() bytes", pb::SUMMARY, path, PathSummary(&S::get_bytes)},
      {"diskcache_put_bytes", "Cache Put() bytes", pb::SUMMARY, path, PathSummary(&S::put_bytes)},
      {"diskcache_lock_wait_seconds", "Time spent waiting for locks by lock type", pb::HISTOGRAM,
       {"lock_type", "path"},
       [](const DiskCache& c, pb::MetricFamily* f) {
         // The type is spelled out because it can't be deduced from a lambda passed for a
         // std::function parameter.
         EachLock<HistogramStat>(
             c, [f](const Labels& l, const HistogramStat& h) { AddHistogram(f, l, h); },
             &LockStat::wait_seconds);
       }},
      {"diskcache_lock_contention_total", "Number of lock contention events", pb::COUNTER,
       {"lock_type", "path"},
       [](const DiskCache& c, pb::MetricFamily* f) {
         EachLock<std::atomic<int64_t>>(
             c,
             [f](const Labels& l, const std::atomic<int64_t>& n) {
               AddCounter(f, l, static_cast<double>(n.load()));
             },
             &LockStat::contention);
       }},
  };
}

// The table is const after construction and needs no lock; mu_ guards the list of caches.
class CacheCollector final : public metrics::Collector {
 public:
  CacheCollector() : families_(Families()) {}

  // Depends on the table alone, so it gives the same answer before a cache is tracked.
  std::vector<Desc> Describe() const override {
    std::vector<Desc> out;
    for (const Family& f : families_) out.push_back({f.name, f.help, f.labels});
    return out;
  }

  // Families form the outer loop so that the series of all caches land in one family, as the
  // exposition format wants each name once. With two caches, diskcache_size holds two series and
  // diskcache_lock_wait_seconds six. The lock is held throughout, so an emit function must not
  // call Track or Untrack.
  void Collect(std::vector<metrics::MetricFamily>* out) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Without caches no family is added, rather than a list of families with no series.
    if (caches_.empty()) return;
    for (const Family& f : families_) {
      pb::MetricFamily fam;
      fam.set_name(f.name);
      fam.set_help(f.help);
      fam.set_type(f.type);
      for (const DiskCache* c : caches_) f.emit(*c, &fam);
      out->push_back(std::move(fam));
    }
  }

  // Adds an entry on each call without looking for an earlier one, so a cache is to be tracked
  // once; a second entry would repeat its series.
  void Track(const DiskCache* c) {
    std::lock_guard<std::mutex> lock(mu_);
    caches_.push_back(c);
  }

  // Waits for a gather in progress, so the cache is never read once gone.
  void Untrack(const DiskCache* c) {
    std::lock_guard<std::mutex> lock(mu_);
    // Removes every entry for the cache and does nothing if there is none.
    caches_.erase(std::remove(caches_.begin(), caches_.end(), c), caches_.end());
  }

 private:
  const std::vector<Family> families_;
  std::mutex mu_;
  // Borrowed pointers, read on each gather until Untrack takes them out.
  std::vector<const DiskCache*> caches_;
};

// The first call creates and registers the collector, and initialization of a local static runs
// once even when threads race for it. The collector is never deleted, so the registry's pointer
// and a late Untrack during shutdown stay valid.
CacheCollector* TheCollector() {
  static CacheCollector* c = [] {
    auto* made = new CacheCollector();
    metrics::MustRegister({made});
    return made;
  }();
  return c;
}

}  // namespace

// The collector is already registered when this returns, so callers must not register it again.
metrics::Collector* Metrics() { return TheCollector(); }

void Track(const DiskCache* cache) { TheCollector()->Track(cache); }

void Untrack(const DiskCache* cache) { TheCollector()->Untrack(cache); }

}  // namespace qv::diskcache
