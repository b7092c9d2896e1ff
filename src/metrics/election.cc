#include "metrics/election.h"

#include <array>
#include <cmath>

#include "absl/strings/str_format.h"
#include "base/go_quote.h"
#include "base/json_writer.h"
#include "base/logger.h"
#include "metrics.pb.h"

namespace qv::election {
namespace {

constexpr std::array<std::string_view, 5> kStatusTexts = {"disabled", "success", "defeat", "banned",
                                                          "impeached"};

base::Logger& Log() {
  static const std::shared_ptr<base::Logger> log = base::DefaultSLogger("qv-election");
  return *log;
}

std::string LabelsText(const io::prometheus::client::Metric& m) {
  std::string out = "[";
  for (int i = 0; i < m.label_size(); ++i) {
    absl::StrAppendFormat(&out, "%sname:%s value:%s", i ? " " : "", base::Quote(m.label(i).name()),
                          base::Quote(m.label(i).value()));
  }
  return out + "]";
}

std::string InfoText(const ElectionInfo& e) {
  return absl::StrFormat(
      "&election.ElectionInfo{Namespace:%s, WhoElected:%s, UpdateTime:%d, Status:%s}",
      base::Quote(e.Namespace), base::Quote(e.WhoElected), e.UpdateTime, base::Quote(e.Status));
}

// Truncated toward zero; a value no 64-bit count can hold (NaN included) is 0.
int64_t WholeSeconds(double v) {
  v = std::trunc(v);
  return v >= -9.2e18 && v <= 9.2e18 ? static_cast<int64_t>(v) : 0;
}

metrics::Opts Opt(const char* name, const char* help, std::vector<std::string> labels) {
  return {.Namespace = "quorvel",
          .Subsystem = "election",
          .Name = name,
          .Help = help,
          .Labels = std::move(labels)};
}

}  // namespace

std::string_view StatusText(ElectionStatus s) {
  const auto i = static_cast<size_t>(s);
  return i < kStatusTexts.size() ? kStatusTexts[i] : "unknown";
}

std::optional<ElectionStatus> ParseStatus(std::string_view text) {
  for (size_t i = 0; i < kStatusTexts.size(); ++i) {
    if (kStatusTexts[i] == text) return static_cast<ElectionStatus>(i);
  }
  return std::nullopt;
}

std::string ElectionInfo::ToJson() const {
  base::JsonWriter w;
  w.BeginObject()
      .Key("namespace")
      .String(Namespace)
      .Key("elected_hostname")
      .String(WhoElected)
      .Key("elected_time")
      .Int(UpdateTime)
      .Key("status")
      .String(Status)
      .EndObject();
  return w.Finish().value_or("");
}

const ElectionMetrics& Metrics() {
  static const ElectionMetrics* m = [] {
    auto* r = new ElectionMetrics{
        .pause = metrics::NewCounterVec(
            Opt("pause_total", "Input paused count when election failed", {"id", "namespace"})),
        .resume = metrics::NewCounterVec(
            Opt("resume_total", "Input resume count when election OK", {"id", "namespace"})),
        .switched = metrics::NewCounterVec(
            Opt("switched_total", "Election status switch count", {"namespace", "status"})),
        .status = metrics::NewGaugeVec(
            Opt("status",
                "Quorvel election status, if metric = 0, meas not elected, or the elected "
                "time(unix timestamp second)",
                {"elected_id", "id", "namespace", "status"})),
        .inputs =
            metrics::NewGaugeVec(Opt("inputs", "Quorvel election input count", {"namespace"})),
    };
    metrics::MustRegister({r->pause, r->resume, r->switched, r->status, r->inputs});
    return r;
  }();
  return *m;
}

base::Chan<ElectionStatus>& StatusChan() {
  static auto* ch = new base::Chan<ElectionStatus>(0);
  return *ch;
}

absl::Status SetStatus(ElectionStatus s) {
  if (!StatusChan().TrySend(s)) return absl::UnavailableError("busy or election not enabled");
  return absl::OkStatus();
}

std::optional<ElectionInfo> MetricElectionInfo(const metrics::MetricFamily& family) {
  std::optional<ElectionInfo> result;
  for (const auto& m : family.metric()) {
    if (m.label_size() != 4) {
      Log().Warnf("invalid labels, got %s", LabelsText(m));
      continue;
    }
    // Labels come sorted by name: elected_id, id, namespace, status.
    ElectionInfo e{.Namespace = m.label(2).value(),
                   .WhoElected = m.label(0).value(),
                   .UpdateTime = m.has_gauge() ? WholeSeconds(m.gauge().value()) : 0,
                   .Status = m.label(3).value()};
    if (!result || e.UpdateTime > result->UpdateTime) result = std::move(e);
    Log().Debugf("election info: %s", InfoText(*result));
  }
  return result;
}

std::optional<ElectionInfo> GetElectionInfo(const std::vector<metrics::MetricFamily>& families) {
  for (const auto& f : families) {
    if (f.name() == "quorvel_election_status") return MetricElectionInfo(f);
  }
  return std::nullopt;
}

}  // namespace qv::election
