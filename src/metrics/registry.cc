/*
 * Holds the labelled metrics and decides which collectors may be registered together. An update
 * goes through WithLabelValues, which finds or makes the child for its label values under the
 * vector's lock; the child then changes by atomics (counters, gauges) or under its own lock
 * (summaries, histograms). Collect holds the vector's lock while it writes each child into a
 * snapshot, taking the child's lock inside it, so code that holds a child's lock must not call
 * into the vector. Registration compares names only, through Describe, and never touches the
 * children.
 */
#include "metrics/registry.h"

#include <algorithm>
#include <cmath>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/go_float.h"
#include "base/go_utf8.h"
#include "base/logger.h"
#include "metrics/family_snapshot.h"
#include "metrics/quantile_stream.h"

namespace qv::metrics {

namespace {

// A digit may not come first, and a colon passes only for metric names, not label names. An empty
// name is invalid, so a metric without Opts::Name cannot be registered.
bool ValidName(std::string_view name, bool allow_colon) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                    (allow_colon && c == ':') || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// One bad byte in a label value (a tailed file's name, say) would make the
// whole scrape unreadable, so values are stored as valid UTF-8.
void MakeValidUTF8(std::string& v) {
  if (!base::ValidUTF8(v)) v = base::ToValidUTF8(v);
}

bool AllValidUTF8(const std::vector<std::string>& values) {
  for (const std::string& v : values) {
    if (!base::ValidUTF8(v)) return false;
  }
  return true;
}

// The bounds a histogram child counts into: a last +Inf is left out, since
// the +Inf bucket is always written.
std::vector<double> BucketBounds(std::vector<double> bounds) {
  // Only the last bound is looked at: {1, +Inf} becomes {1}, while {1, +Inf, 5} stays whole and
  // Validate refuses it at bucket 2.
  if (!bounds.empty() && bounds.back() == INFINITY) bounds.pop_back();
  return bounds;
}

// The series a family writes, besides its own name for the other types.
std::vector<std::string> SeriesNames(const Collector::Desc& d) {
  switch (d.type) {
    case kSummaryFamily:
      return {d.fq_name, d.fq_name + "_sum", d.fq_name + "_count"};
    case kHistogramFamily:
      return {d.fq_name, d.fq_name + "_bucket", d.fq_name + "_sum", d.fq_name + "_count"};
    default:
      return {d.fq_name};
  }
}

// What the exposition format forbids in a family's label names.
absl::Status CheckLabelNames(const Collector::Desc& d) {
  for (size_t i = 0; i < d.label_names.size(); ++i) {
    const std::string& l = d.label_names[i];
    if (!ValidName(l, false)) {
      return absl::InvalidArgumentError(absl::StrFormat("\"%s\" is not a valid label name", l));
    }
    // Searching back from position 0 can match only there, so this tests for a prefix: "a__b"
    // passes.
    if (l.rfind("__", 0) == 0) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "label name \"%s\" of %s is reserved: names starting with \"__\" are for internal use", l,
          d.fq_name));
    }
    if ((d.type == kHistogramFamily && l == "le") ||
        (d.type == kSummaryFamily && l == "quantile")) {
      return absl::InvalidArgumentError(
          absl::StrFormat("label name \"%s\" of %s is reserved: the %s writes it itself", l,
                          d.fq_name, d.type == kHistogramFamily ? "histogram" : "summary"));
    }
    // Relies on label_names being sorted, as Describe leaves them: only then are equal names
    // neighbours.
    if (i > 0 && l == d.label_names[i - 1]) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "duplicate label name \"%s\" in %s (a constant label and a variable label may not "
          "share a name)",
          l, d.fq_name));
    }
  }
  return absl::OkStatus();
}

void AtomicAdd(std::atomic<double>* a, double v) {
  double old = a->load(std::memory_order_relaxed);
  // A failed exchange loads the current value into old, so each retry adds v to a fresh value and
  // no concurrent addition is lost.
  while (!a->compare_exchange_weak(old, old + v, std::memory_order_relaxed)) {
  }
}

// The children of summaries and histograms report their own values.
class WritableObserver : public Observer {
 public:
  virtual void Write(MetricSnapshot* m) = 0;
};

// Every observation's count and sum, which summaries and histograms report.
struct CountAndSum {
  // Takes no lock: the caller holds the mutex of the child that owns it, which keeps count and sum
  // in step.
  void Add(double v) {
    ++count;
    sum += v;
  }
  void WriteTo(MetricSnapshot* m) const {
    m->count = count;
    m->sum = sum;
  }
  uint64_t count = 0;
  double sum = 0;
};

// Quantiles over the last max_age: every value goes to kAgeBuckets streams
// started max_age/kAgeBuckets apart; the oldest answers and is restarted
// when its time is up. A max_age of zero or less never ages.
class SummaryChild final : public WritableObserver {
 public:
  // Members are initialised in the order of their declaration, so streams_ must stay declared
  // before rotate_every_, which divides by its size, and that before next_rotation_. A max_age of
  // 10 minutes gives 5 streams and a rotation every 2 minutes.
  SummaryChild(const std::map<double, double>& objectives, absl::Duration max_age)
      : objectives_(objectives),
        streams_(max_age > absl::ZeroDuration() ? kAgeBuckets : 1, QuantileStream(objectives)),
        rotate_every_(max_age / static_cast<int64_t>(streams_.size())),
        next_rotation_(absl::Now() + rotate_every_) {}

  void Observe(double v) override {
    const absl::Time now = absl::Now();
    std::lock_guard lock(mu_);
    // Must come before the push: after a long idle time Age clears pending_, and the new value
    // would be lost with the old ones.
    Age(now);
    totals_.Add(v);
    pending_.push_back(v);
    if (pending_.size() == kPending) Merge();
  }

  void Write(MetricSnapshot* m) override {
    std::lock_guard lock(mu_);
    // Ageing first keeps an expired stream from answering; merging before the queries brings in
    // the values still buffered, at most 63.
    Age(absl::Now());
    Merge();
    totals_.WriteTo(m);
    for (const auto& [q, err] : objectives_) m->quantiles.emplace_back(q, streams_[head_].Query(q));
  }

 private:
  static constexpr size_t kAgeBuckets = 5;
  static constexpr size_t kPending = 64;

  // Sorts the values observed since the last merge once, for every stream.
  void Merge() {
    if (pending_.empty()) return;
    std::sort(pending_.begin(), pending_.end());
    for (QuantileStream& s : streams_) s.MergeSorted(pending_);
    pending_.clear();
  }

  void Age(absl::Time now) {
    if (streams_.size() == 1 || now < next_rotation_) return;
    // With max_age 100 ms the streams rotate every 20 ms. If next_rotation_ is at 20, a call at
    // 120 or later finds every value at least 100 ms old and resets all streams at once. This also
    // limits the loop below to 5 turns. head_ can stay where it is, since all streams are now
    // equally empty.
    if (now >= next_rotation_ + rotate_every_ * static_cast<int64_t>(streams_.size())) {
      pending_.clear();  // idle for longer than max_age
      for (QuantileStream& s : streams_) s.Reset();
      next_rotation_ = now + rotate_every_;
      return;
    }
    Merge();  // values seen before the rotation belong to the streams it ends
    // The restarted head becomes the youngest stream and its neighbour, now the oldest, takes
    // over. A restarted stream answers again four rotations later, so the quantiles then cover
    // between 4/5 of max_age and all of it.
    while (now >= next_rotation_) {
      streams_[head_].Reset();
      head_ = (head_ + 1) % streams_.size();
      next_rotation_ += rotate_every_;
    }
  }

  const std::map<double, double> objectives_;
  std::mutex mu_;
  std::vector<QuantileStream> streams_;
  const absl::Duration rotate_every_;
  absl::Time next_rotation_;
  std::vector<double> pending_;
  size_t head_ = 0;
  CountAndSum totals_;
};

// A summary without objectives reports only its count and sum, so it keeps
// no streams: nothing to sort, merge or age per observation.
class CountSumChild final : public WritableObserver {
 public:
  void Observe(double v) override {
    std::lock_guard lock(mu_);
    totals_.Add(v);
  }

  void Write(MetricSnapshot* m) override {
    std::lock_guard lock(mu_);
    totals_.WriteTo(m);
  }

 private:
  std::mutex mu_;
  CountAndSum totals_;
};

class HistogramChild final : public WritableObserver {
 public:
  explicit HistogramChild(std::vector<double> bounds)
      : bounds_(std::move(bounds)), counts_(bounds_.size()) {}

  void Observe(double v) override {
    std::lock_guard lock(mu_);
    // Finds the first bound not below v, so a value equal to a bound counts in that bound's
    // bucket. With bounds {1, 10}, 5 goes to index 1, while 1e6 finds no bound and shows only in
    // the total count.
    const auto it = std::lower_bound(bounds_.begin(), bounds_.end(), v);
    if (it != bounds_.end()) ++counts_[it - bounds_.begin()];
    totals_.Add(v);
  }

  void Write(MetricSnapshot* m) override {
    std::lock_guard lock(mu_);
    totals_.WriteTo(m);
    // Observe counts a value in one bucket only; the running sum makes them cumulative, so counts
    // of 1 and 1 are written as 1 and 2.
    uint64_t cumulative = 0;
    for (size_t i = 0; i < bounds_.size(); ++i) {
      cumulative += counts_[i];
      m->buckets.emplace_back(cumulative, bounds_[i]);
    }
  }

 private:
  const std::vector<double> bounds_;
  std::mutex mu_;
  std::vector<uint64_t> counts_;
  CountAndSum totals_;
};

void WriteValue(const Counter& c, MetricSnapshot* m) { m->value = c.Value(); }
void WriteValue(const Gauge& g, MetricSnapshot* m) { m->value = g.Value(); }
// The cast holds because NewChild for Observer makes only classes derived from WritableObserver; a
// new kind of child must derive from it too.
void WriteValue(Observer& o, MetricSnapshot* m) { static_cast<WritableObserver&>(o).Write(m); }

std::string DescText(const Collector::Desc& d) {
  return absl::StrFormat("Desc{fqName: \"%s\", help: \"%s\", labels: [%s]}", d.fq_name, d.help,
                         absl::StrJoin(d.label_names, " "));
}

}  // namespace

// "quorvel", "" and "last_err" give "quorvel_last_err"; without a name the result is empty
// whatever the prefix.
std::string BuildFQName(std::string_view ns, std::string_view subsystem, std::string_view name) {
  if (name.empty()) return "";
  std::string out;
  for (std::string_view part : {ns, subsystem, name}) {
    if (part.empty()) continue;
    if (!out.empty()) out += '_';
    out += part;
  }
  return out;
}

void Counter::Add(double v) {
  // NaN fails this comparison too, so it cannot spoil the running value.
  if (v >= 0) AtomicAdd(&value_, v);
}

void Gauge::Add(double v) { AtomicAdd(&value_, v); }

void Gauge::SetToCurrentTime() { Set(absl::ToDoubleSeconds(absl::Now() - absl::UnixEpoch())); }

template <typename Child>
struct Vec<Child>::Impl {
  Opts opts;
  std::string fq_name;
  int type;
  mutable std::mutex mu;
  std::map<std::vector<std::string>, std::unique_ptr<Child>> children;
  std::unique_ptr<Child> orphan;  // answers calls with a wrong number of values
  // A series' labels in name order: a constant value, or the place of the
  // variable value (which shadows a constant label of its name).
  struct LabelSlot {
    std::string name;
    std::string value;
    int variable = -1;
  };
  std::vector<LabelSlot> layout;
};

template <typename Child>
Vec<Child>::Vec(Opts opts, int type) : impl_(std::make_unique<Impl>()) {
  impl_->fq_name = BuildFQName(opts.Namespace, opts.Subsystem, opts.Name);
  for (auto& [name, value] : opts.ConstLabels) MakeValidUTF8(value);
  impl_->opts = std::move(opts);
  impl_->type = type;
  // NewChild reads opts and type, so both must be set by now. The orphan stays outside children,
  // so what it counts is never collected.
  impl_->orphan = NewChild();
  std::map<std::string, typename Impl::LabelSlot> by_name;
  // Constants go in first and variable labels replace them by name: ConstLabels {host: a} with
  // Labels {host} leaves one slot, with variable 0. For a name listed twice in Labels the later
  // index wins. Walking the map then gives the slots in name order.
  for (const auto& [name, value] : impl_->opts.ConstLabels) by_name[name] = {name, value};
  for (size_t i = 0; i < impl_->opts.Labels.size(); ++i) {
    const std::string& name = impl_->opts.Labels[i];
    by_name[name] = {name, "", static_cast<int>(i)};
  }
  for (auto& [name, slot] : by_name) impl_->layout.push_back(std::move(slot));
}

template <typename Child>
Vec<Child>::~Vec() = default;

template <>
std::unique_ptr<Counter> Vec<Counter>::NewChild() const {
  return std::make_unique<Counter>();
}

template <>
std::unique_ptr<Gauge> Vec<Gauge>::NewChild() const {
  return std::make_unique<Gauge>();
}

template <>
std::unique_ptr<Observer> Vec<Observer>::NewChild() const {
  if (impl_->type == kSummaryFamily) {
    if (impl_->opts.Objectives.empty()) return std::make_unique<CountSumChild>();
    return std::make_unique<SummaryChild>(impl_->opts.Objectives, impl_->opts.MaxAge);
  }
  std::vector<double> bounds = BucketBounds(impl_->opts.Buckets);
  // The constructor calls this for the orphan before Validate can run, so the bounds may still be
  // out of order here, and the binary search in Observe needs them sorted.
  std::sort(bounds.begin(), bounds.end());
  return std::make_unique<HistogramChild>(std::move(bounds));
}

template <typename Child>
Child* Vec<Child>::WithLabelValues(std::initializer_list<std::string_view> values) {
  return WithLabelValues(std::vector<std::string>(values.begin(), values.end()));
}

template <typename Child>
Child* Vec<Child>::WithLabelValues(const std::vector<std::string>& values) {
  if (values.size() != impl_->opts.Labels.size()) {
    base::SLogger("metrics")->Errorf("%s: expected %d label values but got %d", impl_->fq_name,
                                     impl_->opts.Labels.size(), values.size());
    // The caller gets a usable pointer instead of null; miscounted calls all share this one child.
    return impl_->orphan.get();
  }
  if (!AllValidUTF8(values)) {
    std::vector<std::string> valid = values;
    for (std::string& v : valid) MakeValidUTF8(v);
    // Recurses once, since the repaired values pass the check. DeleteLabelValues repairs in the
    // same way, so it finds the key stored here.
    return WithLabelValues(valid);
  }
  std::lock_guard lock(impl_->mu);
  auto& child = impl_->children[values];
  if (child == nullptr) child = NewChild();
  return child.get();
}

template <typename Child>
bool Vec<Child>::DeleteLabelValues(const std::vector<std::string>& values) {
  if (!AllValidUTF8(values)) {
    std::vector<std::string> valid = values;
    for (std::string& v : valid) MakeValidUTF8(v);
    return DeleteLabelValues(valid);
  }
  std::lock_guard lock(impl_->mu);
  // The child is destroyed, so a pointer WithLabelValues returned for these values must not be
  // used afterwards; asking again starts a new child from zero.
  return impl_->children.erase(values) > 0;
}

template <typename Child>
void Vec<Child>::Reset() {
  std::lock_guard lock(impl_->mu);
  impl_->children.clear();
}

template <typename Child>
std::vector<Collector::Desc> Vec<Child>::Describe() const {
  Desc d{impl_->fq_name, impl_->opts.Help, impl_->opts.Labels, impl_->type};
  // A name that is both constant and variable is listed twice, and the sort puts the two side by
  // side, where CheckLabelNames sees the clash.
  for (const auto& [k, v] : impl_->opts.ConstLabels) d.label_names.push_back(k);
  std::sort(d.label_names.begin(), d.label_names.end());
  return {d};
}

template <typename Child>
absl::Status Vec<Child>::Validate() const {
  if (impl_->type != kHistogramFamily) return absl::OkStatus();
  const std::vector<double> bounds = BucketBounds(impl_->opts.Buckets);
  for (size_t i = 0; i < bounds.size(); ++i) {
    // The negated comparison refuses equal bounds as well as falling ones: {1, 2, 2} fails at
    // bucket 2. The isnan test is needed for a NaN at index 0, which has no earlier bound to
    // compare with.
    if (std::isnan(bounds[i]) || (i > 0 && !(bounds[i - 1] < bounds[i]))) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "histogram %s: buckets must be in increasing order, without repeats or NaN (bucket %d "
          "is %s)",
          impl_->fq_name, i, base::FormatFloatV(bounds[i])));
    }
  }
  return absl::OkStatus();
}

template <typename Child>
void Vec<Child>::Collect(std::vector<MetricFamily>* out) {
  if (AppendFamily == nullptr) return;  // this program never gathers
  std::lock_guard lock(impl_->mu);
  auto it = impl_->children.begin();
  AppendFamily(
      {impl_->fq_name, impl_->opts.Help, impl_->type, impl_->children.size()},
      [&](MetricSnapshot* m) {
        // Moves on one child per call, so AppendFamily must call back once for each of the
        // children.size() metrics announced. The lock held keeps the map unchanged meanwhile.
        const auto& [values, child] = *it++;
        for (const auto& slot : impl_->layout) {
          m->labels.emplace_back(
              slot.name, slot.variable < 0 ? std::string_view(slot.value) : values[slot.variable]);
        }
        WriteValue(*child, m);
      },
      out);
}

template class Vec<Counter>;
template class Vec<Gauge>;
template class Vec<Observer>;

namespace {

// Vectors live for the process; keeping them reachable from here tells leak
// checkers so.
template <typename V>
V* Keep(V* v) {
  // Each vector type gets its own list and mutex from this template. The list is never deleted, so
  // it stays reachable through static destruction.
  static std::mutex mu;
  static auto* all = new std::vector<Collector*>();
  std::lock_guard lock(mu);
  all->push_back(v);
  return v;
}

}  // namespace

CounterVec* NewCounterVec(Opts opts) {
  return Keep(new CounterVec(std::move(opts), kCounterFamily));
}
GaugeVec* NewGaugeVec(Opts opts) { return Keep(new GaugeVec(std::move(opts), kGaugeFamily)); }
SummaryVec* NewSummaryVec(Opts opts) {
  return Keep(new SummaryVec(std::move(opts), kSummaryFamily));
}
HistogramVec* NewHistogramVec(Opts opts) {
  return Keep(new HistogramVec(std::move(opts), kHistogramFamily));
}

absl::Status Registry::Register(Collector* c) {
  if (absl::Status s = c->Validate(); !s.ok()) return s;
  const std::vector<Collector::Desc> descs = c->Describe();
  std::lock_guard lock(mu_);
  if (std::find(collectors_.begin(), collectors_.end(), c) != collectors_.end()) {
    return absl::AlreadyExistsError("duplicate metrics collector registration attempted");
  }
  // This loop only checks and the next one records, so an error in a later descriptor leaves
  // nothing half registered.
  for (const auto& d : descs) {
    if (!ValidName(d.fq_name, true)) {
      return absl::InvalidArgumentError(
          absl::StrFormat("\"%s\" is not a valid metric name", d.fq_name));
    }
    if (absl::Status s = CheckLabelNames(d); !s.ok()) return s;
    auto it = descs_.find(d.fq_name);
    if (it == descs_.end()) {
      // A name that is new as a family may still be a series of another one: h2_count is not in
      // descs_ but belongs to histogram h2 in series_. Looking up every series of the newcomer
      // also catches the reverse order, histogram h3 after counter h3_bucket.
      for (const std::string& series : SeriesNames(d)) {
        auto owner = series_.find(series);
        if (owner != series_.end() && owner->second != d.fq_name) {
          return absl::InvalidArgumentError(
              absl::StrFormat("%s collides with %s: both would write the series %s", d.fq_name,
                              owner->second, series));
        }
      }
      continue;
    }
    if (it->second.label_names != d.label_names || it->second.help != d.help) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "a previously registered descriptor with the same fully-qualified name as %s has "
          "different label names or a different help string",
          DescText(d)));
    }
    return absl::AlreadyExistsError("duplicate metrics collector registration attempted");
  }
  for (const auto& d : descs) {
    descs_[d.fq_name] = d;
    for (std::string& series : SeriesNames(d)) series_[std::move(series)] = d.fq_name;
  }
  collectors_.push_back(c);
  return absl::OkStatus();
}

bool Registry::Unregister(Collector* c) {
  std::lock_guard lock(mu_);
  auto it = std::find(collectors_.begin(), collectors_.end(), c);
  if (it == collectors_.end()) return false;
  // Asks for the descriptors again, so a collector must still give the names it gave to Register;
  // otherwise entries stay behind and block those names.
  for (const auto& d : c->Describe()) {
    descs_.erase(d.fq_name);
    for (const std::string& series : SeriesNames(d)) series_.erase(series);
  }
  collectors_.erase(it);
  return true;
}

Registry& ProcessRegistry() {
  // Never destroyed, so code that runs during static destruction can still use it.
  static Registry* registry = new Registry();  // gathered until the process ends
  return *registry;
}

void MustRegister(std::initializer_list<Collector*> collectors) {
  for (Collector* c : collectors) {
    absl::Status s = ProcessRegistry().Register(c);
    if (!s.ok()) base::SLogger("metrics")->Fatalf("%s", std::string(s.message()));
  }
}

}  // namespace qv::metrics
