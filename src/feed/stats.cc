/*
 * Defines the feed's metrics and, in the other direction, turns gathered metric families back into
 * a status list per input. FeedStats builds and registers the set once, and Metrics returns those
 * same collectors. FeedMetrics works in two steps: it first collects the input names with their
 * counts, then looks each up by name to fill in the last error and last feed time. ToJSON writes
 * one such status and leaves out what was not filled in.
 */
#include "feed/stats.h"

#include <algorithm>

#include "base/install_paths.h"
#include "base/json_writer.h"
#include "metrics/bounded_label.h"
#include "metrics.pb.h"

namespace qv::feed {
namespace {

metrics::Opts Opts(std::string subsystem, std::string name, std::string help,
                   std::vector<std::string> labels) {
  return metrics::Opts{.Namespace = "quorvel",
                       .Subsystem = std::move(subsystem),
                       .Name = std::move(name),
                       .Help = std::move(help),
                       .Labels = std::move(labels)};
}

// Without an explicit choice a summary gets the default objectives; among the feed metrics only
// the aggregation cost asks for others.
metrics::SummaryVec* Summary(std::string subsystem, std::string name, std::string help,
                             std::vector<std::string> labels,
                             const base::Objectives& objectives = base::DefaultObjectives()) {
  metrics::Opts o = Opts(std::move(subsystem), std::move(name), std::move(help), std::move(labels));
  o.Objectives = objectives;
  return metrics::NewSummaryVec(std::move(o));
}

// These lists must stay above kRegistered. Objects in one file are initialized from top to bottom,
// and kRegistered calls FeedStats, which reads both; placed below it, they would still be empty
// when the metrics are built.
const std::vector<std::string> kNameCat = {"name", "category"};
const std::vector<std::string> kCat = {"category"};

// Registers the metrics at start-up, so they exist before the first feed.
[[maybe_unused]] const bool kRegistered = (FeedStats(), true);

}  // namespace

// The initializers are matched to the fields of FeedMetricVecs by position, so their order must
// follow the struct: two swapped counters would still compile and count under each other's name. A
// new metric has to be added here, in the MustRegister list and in Metrics. Note that
// point_time_adjusted_total names category before name, the reverse of kNameCat, which matters
// wherever label values are given by position.
const FeedMetricVecs& FeedStats() {
  static const FeedMetricVecs* m = [] {
    auto* v = new FeedMetricVecs{
        metrics::NewCounterVec(Opts("io", "feed_total", "Input feed total", kNameCat)),
        Summary("io", "feed_point", "Input feed point", kNameCat),
        metrics::NewCounterVec(
            Opts("io", "input_filter_point_total", "Input filtered point total", kNameCat)),
        metrics::NewCounterVec(
            Opts("io", "aggr_selected_point_total", "Points selected by aggregation", kNameCat)),
        metrics::NewCounterVec(
            Opts("io", "aggr_batch_package_total", "Aggregation metric batch packages", kNameCat)),
        metrics::NewCounterVec(Opts("io", "aggr_tail_sampling_package_total",
                                    "Aggregation tail sampling packages", kNameCat)),
        metrics::NewGaugeVec(Opts("io", "last_feed_timestamp_seconds",
                                  "Input last feed time(according to Quorvel local time)",
                                  kNameCat)),
        Summary("input", "collect_latency_seconds", "Input collect latency", kNameCat),
        Summary("io", "aggr_process_cost_seconds", "Aggregation process cost", kNameCat,
                base::PreciseP99Objectives()),
        metrics::NewGaugeVec(Opts("io", "queue_points", "IO module queued(cached) points", kCat)),
        metrics::NewGaugeVec(
            Opts("io", "chan_usage", "IO channel usage(length of the channel)", kCat)),
        metrics::NewGaugeVec(Opts("io", "chan_capacity", "IO channel capacity", kCat)),
        metrics::NewCounterVec(Opts("io", "flush_total", "IO flush total", kCat)),
        metrics::NewCounterVec(
            Opts("io", "point_time_adjusted_total",
                 "Point's time has been adjusted due to invalid timestamp(larger than 2h)",
                 {"category", "name"})),
        metrics::NewGaugeVec(Opts("io", "flush_workers", "IO flush workers", kCat)),
        Summary("io", "feed_cost_seconds", "IO feed waiting(on block mode) seconds",
                {"category", "from"}),
    };
    metrics::MustRegister({v->feed_total, v->feed_point, v->input_filter_point_total,
                           v->aggr_selected_point_total, v->aggr_batch_package_total,
                           v->aggr_tail_sampling_package, v->last_feed_timestamp_seconds,
                           v->collect_latency_seconds, v->aggr_process_cost_seconds,
                           v->queue_points, v->chan_usage, v->chan_capacity, v->flush_total,
                           v->point_time_adjusted_total, v->flush_workers, v->feed_cost_seconds});
    return v;
  }();
  return *m;
}

// The set of names is static, so the limit holds across all calls in the process. It keeps the
// number of metric series bounded however many input names turn up, with kOtherFeedName standing
// in for the surplus.
std::string NameLabel(std::string_view input) {
  static auto* names = new metrics::BoundedLabel(kMaxFeedNames, std::string(kOtherFeedName));
  return names->Of(input);
}

std::vector<metrics::Collector*> Metrics() {
  const FeedMetricVecs& v = FeedStats();
  return {v.feed_total,
          v.feed_point,
          v.input_filter_point_total,
          v.aggr_selected_point_total,
          v.aggr_batch_package_total,
          v.aggr_tail_sampling_package,
          v.last_feed_timestamp_seconds,
          v.collect_latency_seconds,
          v.aggr_process_cost_seconds,
          v.queue_points,
          v.chan_usage,
          v.chan_capacity,
          v.flush_total,
          v.point_time_adjusted_total,
          v.flush_workers,
          v.feed_cost_seconds};
}

// Name and count are written even when empty or 0, the other keys only when set. A status with
// just Name "cpu" and Count 3 therefore has two keys. If the writer reports an error, the result
// is an empty string.
std::string CollectorStatus::ToJSON() const {
  base::JsonWriter w;
  w.BeginObject().Key("name").String(Name).Key("count").Int(Count);
  if (!Version.empty()) w.Key("version").String(Version);
  if (LastTime != 0) w.Key("last_time").Int(LastTime);
  if (!LastErr.empty()) w.Key("last_err").String(LastErr);
  if (LastErrTime != 0) w.Key("last_err_time").Int(LastErrTime);
  w.EndObject();
  auto out = w.Finish();
  return out.ok() ? *out : std::string();
}

namespace {

using io::prometheus::client::Metric;

// Null means the label is absent, which differs from a label with an empty value. The pointer
// refers into `m` and lasts no longer than it.
const std::string* LabelValue(const Metric& m, std::string_view name) {
  for (const auto& l : m.label()) {
    if (l.name() == name) return &l.value();
  }
  return nullptr;
}

// The pointer goes stale when the list grows, so FeedMetrics adds every entry before it keeps one
// to fill in.
CollectorStatus* Find(std::vector<CollectorStatus>& list, std::string_view name) {
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const CollectorStatus& s) { return s.Name == name; });
  return it == list.end() ? nullptr : &*it;
}

// The first series of a name decides its Count; later ones change nothing and are not summed. With
// "cpu" at 3 for one category and then 5 for another, Count is 3. A series that is not a counter
// gives 0.
void AddOnce(std::vector<CollectorStatus>& list, const std::string& name, const Metric& m) {
  if (Find(list, name) != nullptr) return;
  CollectorStatus s;
  s.Name = name;
  s.Count = m.has_counter() ? static_cast<int64_t>(m.counter().value()) : 0;
  list.push_back(std::move(s));
}

}  // namespace

// Works only on the families passed in and the given `now`, so equal arguments give equal results.
// Entries keep the order in which their names first appear.
std::vector<CollectorStatus> FeedMetrics(const std::vector<metrics::MetricFamily>& families,
                                         absl::Duration expiry, absl::Time now) {
  std::vector<CollectorStatus> list;
  if (families.empty()) return list;

  for (const auto& f : families) {
    if (f.name() != "quorvel_inputs_instance") continue;
    for (const auto& m : f.metric()) {
      // With a single label its value is taken as the input name, whatever the label is called.
      // Series with more or fewer labels are skipped.
      if (m.label_size() == 1) AddOnce(list, m.label(0).value(), m);
    }
  }
  // The feed counter is a fallback, used only when the instance family gave no names at all; the
  // two sources are never merged.
  if (list.empty()) {
    for (const auto& f : families) {
      if (f.name() != "quorvel_io_feed_total") continue;
      for (const auto& m : f.metric()) {
        // The feed counter carries name and category, so a series with another number of labels is
        // not one of its own.
        if (m.label_size() != 2) continue;
        if (const std::string* name = LabelValue(m, "name")) AddOnce(list, *name, m);
      }
    }
  }

  // The list is complete from here on. Errors and times for an input that is not in it are
  // ignored, not added.
  for (const auto& f : families) {
    if (f.name() == "quorvel_last_err") {
      for (const auto& m : f.metric()) {
        const std::string* input = LabelValue(m, "input");
        CollectorStatus* s = input ? Find(list, *input) : nullptr;
        if (s == nullptr) continue;
        s->LastErrTime = static_cast<int64_t>(m.gauge().value());
        // An error exactly `expiry` old still counts. With an expiry of 30 s and a gauge of 1000,
        // it is kept at 1030 and expired at 1031. Expiry sets the time back to 0, which ToJSON
        // leaves out, and the error text of that series is not copied.
        if (now - absl::FromUnixSeconds(s->LastErrTime) > expiry) {
          s->LastErrTime = 0;
        } else if (const std::string* err = LabelValue(m, "error")) {
          s->LastErr = *err;
        }
      }
    } else if (f.name() == "quorvel_io_last_feed_timestamp_seconds" ||
               f.name() == "quorvel_io_last_feed") {
      // Both family names are read the same way, and the gauge's seconds lose their fraction when
      // stored as an integer.
      for (const auto& m : f.metric()) {
        if (m.label_size() != 2) continue;
        const std::string* name = LabelValue(m, "name");
        if (CollectorStatus* s = name ? Find(list, *name) : nullptr) {
          s->LastTime = static_cast<int64_t>(m.gauge().value());
        }
      }
    }
  }
  return list;
}

}  // namespace qv::feed
