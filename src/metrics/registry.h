#pragma once
// The process's self-metrics: a Prometheus-compatible registry with counter,
// gauge, summary and histogram vectors, custom collectors, and gathering into
// the metric-family model (metric_family.h) in a fixed order.
//
//   static auto* sent = metrics::NewCounterVec({.Namespace = "quorvel", .Subsystem = "io",
//       .Name = "sent_total", .Help = "...", .Labels = {"category"}});
//   metrics::MustRegister({sent});
//   sent->WithLabelValues({"metric"})->Inc();
//
// Vectors and their children are never freed, so the pointers New... and
// WithLabelValues return stay valid for the whole process. Label values that
// are not UTF-8 are stored with U+FFFD for each bad byte, so that one file
// name cannot break a scrape. Thread-safe.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"

namespace io::prometheus::client {
class MetricFamily;
}

namespace qv::metrics {

using MetricFamily = io::prometheus::client::MetricFamily;
using LabelMap = std::map<std::string, std::string>;

struct Opts {
  std::string Namespace;
  std::string Subsystem;
  std::string Name;
  std::string Help;
  std::vector<std::string> Labels;  // variable label names, in order
  LabelMap ConstLabels;
  // Summaries: quantile -> allowed error, and the observation window.
  std::map<double, double> Objectives;
  absl::Duration MaxAge = absl::Minutes(10);
  // Histograms: ascending upper bounds; +Inf is implied.
  std::vector<double> Buckets;
};

// namespace_subsystem_name, skipping empty parts.
std::string BuildFQName(std::string_view ns, std::string_view subsystem, std::string_view name);

class Counter {
 public:
  void Inc() { Add(1); }
  void Add(double v);  // negative values are ignored
  double Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

class Gauge {
 public:
  void Set(double v) { value_.store(v, std::memory_order_relaxed); }
  void Add(double v);
  void Inc() { Add(1); }
  void Dec() { Add(-1); }
  void SetToCurrentTime();
  double Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

// Summary and histogram children.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void Observe(double v) = 0;
};

// Anything the registry gathers.
class Collector {
 public:
  struct Desc {
    std::string fq_name;
    std::string help;
    std::vector<std::string> label_names;  // constant and variable, sorted
    // The family's MetricType; -1 when not known. Summaries and histograms
    // also own the _sum, _count (and _bucket) series of their name.
    int type = -1;
  };
  virtual ~Collector() = default;
  // The metrics this collector may emit; checked when it is registered.
  virtual std::vector<Desc> Describe() const = 0;
  // Checks of the collector's own options, run when it is registered.
  virtual absl::Status Validate() const { return absl::OkStatus(); }
  // Appends one family per metric name.
  virtual void Collect(std::vector<MetricFamily>* out) = 0;
};

class VecBase;

// A metric with variable labels; WithLabelValues gives the child for one set
// of label values (in the order of Opts::Labels), made on first use.
template <typename Child>
class Vec : public Collector {
 public:
  Child* WithLabelValues(std::initializer_list<std::string_view> values);
  Child* WithLabelValues(const std::vector<std::string>& values);
  // Drops the child of these label values; true when there was one.
  bool DeleteLabelValues(const std::vector<std::string>& values);
  void Reset();

  std::vector<Desc> Describe() const override;
  // Histogram buckets must rise strictly (a last +Inf is dropped: it is
  // always written).
  absl::Status Validate() const override;
  void Collect(std::vector<MetricFamily>* out) override;

  explicit Vec(Opts opts, int type);
  ~Vec() override;

 private:
  std::unique_ptr<Child> NewChild() const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

using CounterVec = Vec<Counter>;
using GaugeVec = Vec<Gauge>;
using SummaryVec = Vec<Observer>;
using HistogramVec = Vec<Observer>;

CounterVec* NewCounterVec(Opts opts);
GaugeVec* NewGaugeVec(Opts opts);
SummaryVec* NewSummaryVec(Opts opts);
HistogramVec* NewHistogramVec(Opts opts);

class Registry {
 public:
  // A collector registered twice, or a name registered with other label
  // names or help text, is an error and nothing is registered. So is what
  // the exposition format cannot carry: a label name twice (a constant one
  // shadowed by a variable one), a reserved name ("__name__", "le" on a
  // histogram, "quantile" on a summary), or a name that is one of the series
  // of a registered summary or histogram (x_count next to histogram x).
  absl::Status Register(Collector* c);
  bool Unregister(Collector* c);
  // Families sorted by name, metrics by label values, labels by name.
  absl::Status Gather(std::vector<MetricFamily>* out);

 private:
  std::mutex mu_;
  std::vector<Collector*> collectors_;
  std::map<std::string, Collector::Desc> descs_;
  std::map<std::string, std::string> series_;  // series name -> family name
};

// The one registry of the process.
Registry& ProcessRegistry();

// Registers in ProcessRegistry; the first error ends the process with the
// registry's message (a programming error found at start-up).
void MustRegister(std::initializer_list<Collector*> collectors);

// Gathers ProcessRegistry.
absl::Status Gather(std::vector<MetricFamily>* out);

}  // namespace qv::metrics
