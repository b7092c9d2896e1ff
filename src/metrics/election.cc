/*
 * Converts election statuses to and from text, writes an election record as JSON, creates the
 * election metrics and hands a status to whoever is receiving from the channel. The metrics and
 * the channel are process-wide objects, created on first use and never deleted, so references to
 * them stay valid until exit.
 */
#include "metrics/election.h"

#include <array>

#include "base/json_writer.h"

namespace qv::election {
namespace {

// Indexed by the numeric value of ElectionStatus, so both orders must agree: kDefeat is 2 and
// gives "defeat". A new status needs its text at the same position.
constexpr std::array<std::string_view, 5> kStatusTexts = {"disabled", "success", "defeat", "banned",
                                                          "impeached"};

metrics::Opts Opt(const char* name, const char* help, std::vector<std::string> labels) {
  return {.Namespace = "quorvel",
          .Subsystem = "election",
          .Name = name,
          .Help = help,
          .Labels = std::move(labels)};
}

}  // namespace

std::string_view StatusText(ElectionStatus s) {
  // A negative value wraps to a huge size_t, so the single bound check below covers both ends: -1
  // and 5 both give "unknown".
  const auto i = static_cast<size_t>(s);
  return i < kStatusTexts.size() ? kStatusTexts[i] : "unknown";
}

std::optional<ElectionStatus> ParseStatus(std::string_view text) {
  for (size_t i = 0; i < kStatusTexts.size(); ++i) {
    // The match is exact and case-sensitive. "unknown" is not in the table, so it does not parse
    // back into a status.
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
  // If the writer yields no result, the caller gets an empty string and no separate error.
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

}  // namespace qv::election
