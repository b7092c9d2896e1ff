/*
 * Keeps three metric families labelled by source and records each request into them. M() creates
 * and registers them once and hands out the same set afterwards; ObserveRequest first maps the
 * source to a bounded label, so that request URLs cannot create labels without end.
 */
#include "inputs/promremote/self_metrics.h"

#include "base/install_paths.h"
#include "metrics/bounded_label.h"
#include "metrics/registry.h"

namespace qv::inputs::promremote {
namespace {

struct Metrics {
  metrics::SummaryVec* collect_points;
  metrics::SummaryVec* time_diff;
  metrics::CounterVec* no_time;
};

metrics::Opts Opt(std::string name, std::string help) {
  return {.Namespace = "quorvel",
          .Subsystem = "input_promremote",
          .Name = std::move(name),
          .Help = std::move(help),
          .Labels = {"source"}};
}

metrics::Opts SummaryOpt(std::string name, std::string help) {
  metrics::Opts o = Opt(std::move(name), std::move(help));
  o.Objectives = base::DefaultObjectives();
  return o;
}

const Metrics& M() {
  // Initialised once even under concurrent first calls, and never deleted, so the pointers stay
  // valid while the program exits.
  static const Metrics* m = [] {
    metrics::Opts lag = SummaryOpt("time_diff_in_second", "Time diff with local time");
    lag.MaxAge = absl::Minutes(10);
    auto* out = new Metrics{
        metrics::NewSummaryVec(
            SummaryOpt("collect_points", "Total number of promremote collection points")),
        metrics::NewSummaryVec(lag),
        metrics::NewCounterVec(Opt("no_time_points_total",
                                   "Total number of promremote collection no time points")),
    };
    metrics::MustRegister({out->collect_points, out->time_diff, out->no_time});
    return out;
  }();
  return *m;
}

// Its initialiser runs M() at start-up, so the families are registered before the first request.
[[maybe_unused]] const bool kRegistered = (M(), true);

}  // namespace

void ObserveRequest(const std::string& source_value, size_t points, int64_t no_time_points,
                    double average_lag_seconds) {
  // Static, so distinct sources are counted across all requests, not per call.
  static auto* sources = new metrics::BoundedLabel(kMaxSources, std::string(kOtherSources));
  const std::string source = sources->Of(source_value);
  const Metrics& m = M();
  m.time_diff->WithLabelValues({source})->Observe(average_lag_seconds);
  m.no_time->WithLabelValues({source})->Add(static_cast<double>(no_time_points));
  m.collect_points->WithLabelValues({source})->Observe(static_cast<double>(points));
}

// Takes the label as given, without the bounding: sources past the limit are found under
// kOtherSources.
double NoTimePoints(const std::string& source) {
  return M().no_time->WithLabelValues({source})->Value();
}

}  // namespace qv::inputs::promremote
