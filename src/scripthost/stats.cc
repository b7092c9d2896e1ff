/*
 * Counts script runs in labelled metric vectors and keeps script change events in a bounded queue.
 * A caller either passes its labels with each write or binds them once and writes through the
 * returned object; in RecStats both routes turn the label map into a list of values in the
 * vectors' label order. Events go to the log first and then into the queue, which a reader
 * empties. The recorder slot and the queue each have their own mutex, while bound writes find
 * their vector children through atomics.
 */
#include "scripthost/stats.h"

#include <algorithm>
#include <atomic>

#include "base/logger.h"

namespace qv::scripthost {

namespace {
// The installed recorder under a lock (runs read it only when it changes,
// through its address), and its address for that check.
struct RecorderSlot {
  std::mutex mu;
  std::shared_ptr<StatsRecorder> recorder;
  std::atomic<const StatsRecorder*> address{nullptr};
};

// Allocated once and never freed, so the slot can still be used while other static objects are
// destroyed at exit.
RecorderSlot& Slot() {
  static auto* slot = new RecorderSlot();
  return *slot;
}

// Every write through the recorder's WriteMetric.
class ForwardingRunMetrics final : public RunMetrics {
 public:
  ForwardingRunMetrics(StatsRecorder* rec, Labels labels) : rec_(rec), labels_(std::move(labels)) {}
  void Write(absl::Duration cost, double points, double dropped, double errors) override {
    rec_->WriteMetric(labels_, cost, points, dropped, errors);
  }

 private:
  StatsRecorder* rec_;
  const Labels labels_;
};

// A vector's child for fixed label values, looked up on first use. Racing
// first uses look up the same child.
template <typename Child>
class LazyChild {
 public:
  LazyChild(metrics::Vec<Child>* vec, const std::vector<std::string>* values)
      : vec_(vec), values_(values) {}
  Child* Get() {
    // Pairs with the release store below: a thread that sees the pointer also sees the child
    // behind it as the storing thread did. Once it is stored, no lookup by label values is needed.
    Child* c = child_.load(std::memory_order_acquire);
    if (c == nullptr) {
      c = vec_->WithLabelValues(*values_);
      child_.store(c, std::memory_order_release);
    }
    return c;
  }

 private:
  metrics::Vec<Child>* vec_;
  const std::vector<std::string>* values_;
  std::atomic<Child*> child_{nullptr};
};

// The run metrics of one label set, with the values already worked out. Each LazyChild points at
// values_ inside this object, so the object must stay where it was built; the atomics in its
// members rule out copying and moving.
class BoundRunMetrics final : public RunMetrics {
 public:
  BoundRunMetrics(std::vector<std::string> values, metrics::CounterVec* pts,
                  metrics::CounterVec* drop, metrics::CounterVec* err, metrics::SummaryVec* cost)
      : values_(std::move(values)),
        pts_(pts, &values_),
        drop_(drop, &values_),
        err_(err, &values_),
        cost_(cost, &values_) {}
  void Write(absl::Duration cost, double points, double dropped, double errors) override {
    pts_.Get()->Add(points);
    // Without this test the first run would create a series of zero drops, where WriteMetric
    // leaves it absent. Points are added even when zero, so their series exists from the first
    // write.
    if (dropped > 0) drop_.Get()->Add(dropped);
    if (errors > 0) err_.Get()->Add(errors);
    cost_.Get()->Observe(absl::ToDoubleSeconds(cost));
  }

 private:
  const std::vector<std::string> values_;
  LazyChild<metrics::Counter> pts_, drop_, err_;
  LazyChild<metrics::Observer> cost_;
};

// The parts are joined into the full metric name: "quorvel", "pipeline" and "point_total" give
// quorvel_pipeline_point_total.
metrics::Opts MakeOpts(const std::string& ns, const std::string& subsystem, std::string name,
                       std::string help, const std::vector<std::string>& labels) {
  metrics::Opts o;
  o.Namespace = ns;
  o.Subsystem = subsystem;
  o.Name = std::move(name);
  o.Help = std::move(help);
  o.Labels = labels;
  return o;
}
// Each change also goes to the "pl-stats" log, so an operator sees which
// script was indexed, replaced, removed or refused, and when.
void LogEvent(const ChangeEvent& e) {
  static const std::shared_ptr<base::Logger> log = base::SLogger("pl-stats");
  const std::string cat(point::String(e.Category));
  if (e.Op == kEventCompileError) {
    log->Warnf("change %s: %s script %s, namespace %s: %s", e.Op, cat, e.Name, e.NS,
               e.CompileError);
    return;
  }
  log->Infof("change %s: %s script %s, namespace %s (was %s)", e.Op, cat, e.Name, e.NS,
             e.NSOld.empty() ? "none" : e.NSOld);
}

}  // namespace

void SetStatsRecorder(std::shared_ptr<StatsRecorder> r) {
  RecorderSlot& slot = Slot();
  std::lock_guard lock(slot.mu);
  // Stored while the lock is held: a caller that sees the new address and then asks for the
  // recorder waits until the swap below is done, so it doesn't get the one being replaced.
  slot.address.store(r.get(), std::memory_order_release);
  // The one dropped here is freed after the lock, outside readers' way.
  r.swap(slot.recorder);
}
std::shared_ptr<StatsRecorder> GetStatsRecorder() {
  RecorderSlot& slot = Slot();
  std::lock_guard lock(slot.mu);
  return slot.recorder;
}
const StatsRecorder* StatsRecorderAddress() {
  return Slot().address.load(std::memory_order_acquire);
}

std::unique_ptr<RunMetrics> StatsRecorder::BindMetric(const Labels& labels) {
  return std::make_unique<ForwardingRunMetrics>(this, labels);
}

// A size of 0 or -1 becomes 256 before the cast, which would otherwise turn -1 into a huge
// capacity.
RecStats::RecStats(const std::string& ns, const std::string& subsystem,
                   const std::vector<std::string>& labels, int size)
    : size_(size < 1 ? 256 : static_cast<size_t>(size)) {
  // The list must be final before the vectors are made below: they are declared with it, and
  // Values later follows its order.
  for (const std::string& l : labels) {
    if (std::find(labels_.begin(), labels_.end(), l) == labels_.end()) labels_.push_back(l);
  }
  for (const char* l : {"category", "name", "namespace"}) {
    if (std::find(labels_.begin(), labels_.end(), l) == labels_.end()) labels_.push_back(l);
  }
  pts_ = metrics::NewCounterVec(
      MakeOpts(ns, subsystem, "point_total", "Pipeline processed total points", labels_));
  drop_ = metrics::NewCounterVec(
      MakeOpts(ns, subsystem, "drop_point_total", "Pipeline total dropped points", labels_));
  err_ = metrics::NewCounterVec(MakeOpts(ns, subsystem, "error_point_total",
                                         "Pipeline processed total error points", labels_));
  cost_ = metrics::NewSummaryVec(
      MakeOpts(ns, subsystem, "cost_seconds", "Pipeline total running time", labels_));
  update_ = metrics::NewGaugeVec(MakeOpts(ns, subsystem, "last_update_timestamp_seconds",
                                          "Pipeline last update time", labels_));
}

std::vector<metrics::Collector*> RecStats::Metrics() { return {pts_, drop_, err_, cost_, update_}; }

// Gives one value for each entry of labels_, in that order, and ignores names the vectors don't
// have. With the default labels, {lang: marnox, name: a.p, ns: remote} gives "", "a.p", "remote".
std::vector<std::string> RecStats::Values(const Labels& labels) const {
  std::vector<std::string> out;
  out.reserve(labels_.size());
  for (const std::string& name : labels_) {
    auto it = labels.find(name);
    if (it == labels.end() && name == "namespace") it = labels.find("ns");
    out.push_back(it == labels.end() ? std::string() : it->second);
  }
  return out;
}

void RecStats::WriteMetric(const Labels& labels, absl::Duration cost, double points, double dropped,
                           double errors) {
  const std::vector<std::string> v = Values(labels);
  pts_->WithLabelValues(v)->Add(points);
  if (dropped > 0) drop_->WithLabelValues(v)->Add(dropped);
  if (errors > 0) err_->WithLabelValues(v)->Add(errors);
  cost_->WithLabelValues(v)->Observe(absl::ToDoubleSeconds(cost));
}

std::unique_ptr<RunMetrics> RecStats::BindMetric(const Labels& labels) {
  return std::make_unique<BoundRunMetrics>(Values(labels), pts_, drop_, err_, cost_);
}

void RecStats::WriteUpdateTime(const Labels& labels) {
  update_->WithLabelValues(Values(labels))
      ->Set(absl::ToDoubleSeconds(absl::Now() - absl::UnixEpoch()));
}

void RecStats::WriteEvent(ChangeEvent event, const Labels& labels) {
  LogEvent(event);
  for (const auto& [k, v] : labels) event.extraTags.emplace_back(k, v);
  std::lock_guard lock(mu_);
  // size_ is at least 1, so a full queue has a front to drop.
  if (events_.size() >= size_) events_.pop_front();
  events_.push_back(std::move(event));
}

std::vector<ChangeEvent> RecStats::ReadEvents() {
  std::lock_guard lock(mu_);
  // Moving out and clearing happen under one lock, so an event written meanwhile lands in the next
  // batch and is not lost.
  std::vector<ChangeEvent> out(std::make_move_iterator(events_.begin()),
                               std::make_move_iterator(events_.end()));
  events_.clear();
  return out;
}

std::shared_ptr<RecStats> NewRecStats(const std::string& ns, const std::string& subsystem,
                                      const std::vector<std::string>& labels, int size) {
  return std::make_shared<RecStats>(ns, subsystem, labels, size);
}

}  // namespace qv::scripthost
