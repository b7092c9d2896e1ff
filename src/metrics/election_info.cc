#include <cmath>

#include "absl/strings/str_format.h"
#include "base/go_quote.h"
#include "base/logger.h"
#include "metrics.pb.h"
#include "metrics/election.h"

// Reading the election's state back from gathered families, which are in the
// exposition model: apart from election.cc, so that programs which only count
// do not link that model.
namespace qv::election {
namespace {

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

}  // namespace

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
