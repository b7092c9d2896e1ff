/*
 * Runs a category's conditions over a batch of points and hands back the ones no condition
 * matches. FilterPts takes the read lock, finds the condition set by category name, points one
 * reused FilterKVs at each point in turn and lets Eval pull values through Get. Replace swaps the
 * sets under the write lock, so a pass in progress finishes on the set it began with. Separately,
 * a mutex guards which PointFilter is installed, and callers work on their own reference to it.
 */
#include "feed/point_filter.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "base/install_paths.h"
#include "base/logger.h"
#include "feed/prefetch.h"
#include "filter/ast.h"
#include "point/point.h"

namespace qv::feed {
namespace {

base::Logger& Log() {
  static const std::shared_ptr<base::Logger> log = base::SLogger("filter");
  return *log;
}

// The installed filter behind a mutex: libstdc++ 12's atomic shared_ptr
// unlocks a load with relaxed order, so a later store does not synchronise
// with it (ThreadSanitizer reports the race).
struct InstalledFilter {
  std::mutex mu;
  std::shared_ptr<PointFilter> filter;
};

InstalledFilter& Installed() {
  // Allocated once and never deleted, so threads still running while the process exits can use the
  // mutex.
  static auto* f = new InstalledFilter();
  return *f;
}

std::atomic<bool> sink_detail{false};

// Forces the metrics to be registered during static initialisation, before any point has been
// filtered.
[[maybe_unused]] const bool kRegistered = (FilterMetrics(), true);

filter::Value ValueOf(const point::Field& f) {
  using point::ValIndex;
  switch (f.Kind()) {
    case point::kValI:
      return filter::Value::Int(std::get<point::kValI>(f.val));
    case point::kValU:
      return filter::Value::Uint(std::get<point::kValU>(f.val));
    case point::kValF:
      return filter::Value::Float(std::get<point::kValF>(f.val));
    case point::kValB:
      return filter::Value::Bool(std::get<point::kValB>(f.val));
    case point::kValD: {
      const auto& d = std::get<point::kValD>(f.val);
      // A bytes field that holds no buffer reads as nil instead of being dereferenced.
      return d ? filter::Value::Bytes(*d) : filter::Value::Nil();
    }
    case point::kValS:
      return filter::Value::Text(std::get<point::kValS>(f.val));
    case point::kValA:
      return filter::Value::Other();
    default:
      return filter::Value::Nil();
  }
}

// The extra key holding the measurement name, by category.
std::string_view NameKey(point::Category cat) {
  using C = point::Category;
  switch (cat) {
    case C::kMetricDeprecated:
    case C::kMetric:
      return "measurement";
    case C::kNetwork:
    case C::kKeyEvent:
    case C::kObjectChange:
    case C::kLogging:
    case C::kRUM:
    case C::kDialTesting:
      return "source";
    case C::kObject:
    case C::kCustomObject:
      return "class";
    // The empty name tells Setup to offer only "category" for the remaining categories.
    default:
      return {};
  }
}

}  // namespace

void FilterKVs::Setup(point::Category cat, const point::Point* pt) {
  // Neither the point nor its name is copied, so the point must stay alive until the last Get
  // before the next Setup.
  pt_ = pt;
  // A pass sets up every point of one category: the category's texts are
  // looked up when it changes only.
  if (cat != cat_ || category_.empty()) {
    // The emptiness test matters for the first call: cat_ starts as kUnknown, so a first point of
    // that category would otherwise look unchanged and leave the texts unset.
    cat_ = cat;
    category_ = point::String(cat);
    nameKey_ = NameKey(cat);
  }
  // Assigning a whole Extra also puts shadowed back to -1, so the answer found for the previous
  // point is not carried over to this one.
  ext_[0] = {"category", category_};
  n_ext_ = 1;
  if (!nameKey_.empty() && pt != nullptr) ext_[n_ext_++] = {nameKey_, pt->Name()};
}

std::optional<filter::Value> FilterKVs::Get(std::string_view key) const {
  // Conditions name the extra keys often and in every condition of a set, so
  // whether the point shadows one is looked up once per point, not per Get.
  for (int i = 0; i < n_ext_; ++i) {
    const Extra& e = ext_[i];
    if (e.key != key) continue;
    // Both -1 (not asked yet) and 1 (shadowed) look the key up; 0 skips it. For a logging point
    // without its own "source", the first Get searches and stores 0, and later Gets of "source"
    // return the measurement name directly.
    const point::Field* own = pt_ != nullptr && e.shadowed != 0 ? pt_->KVs().Get(key) : nullptr;
    e.shadowed = own != nullptr;
    if (own != nullptr) return ValueOf(*own);
    return filter::Value::Text(e.value);
  }
  if (pt_ != nullptr) {
    if (const point::Field* f = pt_->KVs().Get(key)) return ValueOf(*f);
  }
  // An absent key gives nullopt, which differs from a present field whose value is nil.
  return std::nullopt;
}

std::pair<bool, absl::Status> CheckPointFiltered(const filter::WhereConditions& conds,
                                                 point::Category cat, const point::Point& pt) {
  FilterKVs kvs;
  kvs.Setup(cat, &pt);
  return {conds.Eval(kvs) >= 0, absl::OkStatus()};
}

std::vector<point::PointRef> PointFilter::FilterPts(point::Category cat,
                                                    std::vector<point::PointRef> pts) {
  // Started before the lock is taken, so the observed latency includes waiting for a Replace.
  const auto start = std::chrono::steady_clock::now();
  std::shared_lock lock(mtx_);
  const std::string_view name = point::String(cat);
  auto it = conditions_.find(std::string(name));
  if (it == conditions_.end() || it->second == nullptr) {
    Log().Debugf("no condition filter for %s", name);
    return pts;
  }
  // A plain reference is enough because the shared lock is held until return, which keeps Replace
  // from swapping the map underneath it.
  const filter::WhereConditions& conds = *it->second;
  const size_t given = pts.size();
  size_t kept = 0;
  FilterKVs kvs;
  for (size_t i = 0; i < pts.size(); ++i) {
    // Looking ahead is compatible with the compaction below, which writes only at kept, never
    // beyond i.
    PrefetchAhead(pts, i);
    point::PointRef& pt = pts[i];
    bool drop = false;
    // Null entries are not evaluated; they are kept and count as given.
    if (pt != nullptr) {
      kvs.Setup(cat, pt.get());
      drop = conds.Eval(kvs) >= 0;
    }
    if (drop) {
      if (SinkDetail()) {
        Log().Infof("(sink_detail) filtered point: (%s) (%s)", name, pt->Pretty());
      }
      pt.reset();  // the point pool, when there is one, takes it back here
      continue;
    }
    // Survivors close the gaps in order. With four points and drops at 1 and 3, index 0 stays,
    // index 2 moves to 1 and kept ends at 2; the resize then cuts off the emptied tail.
    if (kept != i) pts[kept] = std::move(pt);
    ++kept;
  }
  pts.resize(kept);

  auto raw = rawConditions_.find(std::string(name));
  // The conditional yields a temporary string in both cases, and binding it to the reference keeps
  // it alive to the end of the function.
  const std::string& raw_text = raw == rawConditions_.end() ? std::string() : raw->second;
  const FilterMetricVecs& m = FilterMetrics();
  m.point_total->WithLabelValues({name, raw_text, source_})->Add(static_cast<double>(given));
  m.point_dropped_total->WithLabelValues({name, raw_text, source_})
      ->Add(static_cast<double>(given - kept));
  m.latency_seconds->WithLabelValues({name, raw_text, source_})
      ->Observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return pts;
}

void PointFilter::Replace(std::string source, ConditionMap conditions,
                          std::map<std::string, std::string> raw) {
  std::unique_lock lock(mtx_);
  // The source changes under the same lock as the maps, since FilterPts uses it as a label next to
  // the raw text.
  source_ = std::move(source);
  conditions_.swap(conditions);
  rawConditions_.swap(raw);
  // The old trees are freed after the lock is released, outside readers' way.
  lock.unlock();
}

std::shared_ptr<PointFilter> GetPointFilter() {
  InstalledFilter& in = Installed();
  std::lock_guard<std::mutex> lock(in.mu);
  return in.filter;
}

// The filter replaced goes with `f`, after the lock is released.
void SetPointFilter(std::shared_ptr<PointFilter> f) {
  InstalledFilter& in = Installed();
  std::lock_guard<std::mutex> lock(in.mu);
  // Locals are destroyed before parameters, so the mutex is already free when the old filter's
  // last reference may go.
  in.filter.swap(f);
}

// Relaxed order suffices because the flag publishes no other data; a running pass may notice a
// change a few points late.
bool SinkDetail() { return sink_detail.load(std::memory_order_relaxed); }
void SetSinkDetail(bool on) { sink_detail.store(on, std::memory_order_relaxed); }

const FilterMetricVecs& FilterMetrics() {
  static const FilterMetricVecs* m = [] {
    auto opts = [](std::string name, std::string help, std::vector<std::string> labels) {
      return metrics::Opts{.Namespace = "quorvel",
                           .Subsystem = "filter",
                           .Name = std::move(name),
                           .Help = std::move(help),
                           .Labels = std::move(labels)};
    };
    auto summary = [&](std::string name, std::string help, std::vector<std::string> labels) {
      metrics::Opts o = opts(std::move(name), std::move(help), std::move(labels));
      o.Objectives = base::DefaultObjectives();
      return metrics::NewSummaryVec(std::move(o));
    };
    // WithLabelValues in FilterPts passes its values by position, so this order has to match the
    // one used there.
    const std::vector<std::string> labels = {"category", "filters", "source"};
    // Filled by position, so the order must follow the struct's fields: swapping the first two
    // counters would still compile and exchange dropped with total.
    auto* v = new FilterMetricVecs{
        metrics::NewCounterVec(opts("point_dropped_total", "Dropped points of filters", labels)),
        metrics::NewCounterVec(opts("point_total", "Filter points of filters", labels)),
        metrics::NewGaugeVec(opts("parse_error", "Filter parse error", {"error", "filters"})),
        metrics::NewGaugeVec(opts("last_update_timestamp_seconds", "Filter last update time", {})),
        summary("pull_latency_seconds", "Filter pull(remote) latency", {"status"}),
        summary("latency_seconds", "Filter latency of these filters", labels),
        metrics::NewCounterVec(opts("update_total", "Filters(remote) updated count", {})),
    };
    metrics::MustRegister({v->point_dropped_total, v->point_total, v->parse_error,
                           v->last_update_timestamp_seconds, v->pull_latency_seconds,
                           v->latency_seconds, v->update_total});
    return v;
  }();
  return *m;
}

}  // namespace qv::feed
