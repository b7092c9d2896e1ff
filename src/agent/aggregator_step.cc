// Aggregator: [aggregator] asks for metric aggregation and tail sampling,
// which this build does not carry yet; the section is logged and the points
// pass unaggregated.

#include "agent/agent.h"
#include "base/logger.h"

namespace qv::agent {

absl::Status StartAggregator(config::Config& cfg, Agent& agent) {
  const bool configured =
      cfg.Aggregator && ((cfg.Aggregator->Endpoints && !cfg.Aggregator->Endpoints->empty()) ||
                         cfg.Aggregator->UseLocalConfig);
  if (configured) {
    base::SLogger("aggr")->Warnf("[aggregator] is configured but not built in, ignored");
  }
  return absl::OkStatus();
}

}  // namespace qv::agent
