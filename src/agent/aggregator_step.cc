// Aggregator: [aggregator] endpoints ask for metric aggregation and tail sampling,
// which this build does not carry yet; the section is logged and the points
// pass unaggregated.

#include "agent/agent.h"
#include "base/logger.h"

namespace qv::agent {

absl::Status StartAggregator(config::Config& cfg, Agent& agent) {
  if (cfg.Aggregator && cfg.Aggregator->Endpoints && !cfg.Aggregator->Endpoints->empty()) {
    base::SLogger("aggr")->Warnf("[aggregator] is configured but not built in, ignored");
  }
  return absl::OkStatus();
}

}  // namespace qv::agent
