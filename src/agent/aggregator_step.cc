// Aggregator: the aggregation rules and the tail-sampling configuration are
// reloaded in the background (local files or the gateway), and the
// aggregator becomes the feed's first step. Its uploads go to [aggregator]
// endpoints, or to the gateway client's URLs when none are configured. Its
// reload loop ends when the exit signal closes.

#include "agent/agent.h"
#include "base/logger.h"
#include "base/install_paths.h"
#include "feed/aggr/aggregator.h"
#include "feed/io.h"
#include "gateway/halvern.h"

namespace qv::agent {

absl::Status StartAggregator(config::Config& cfg, Agent& agent) {
  if (!cfg.Aggregator) return absl::OkStatus();
  const bool own_endpoints = cfg.Aggregator->Endpoints && !cfg.Aggregator->Endpoints->empty();
  if (!own_endpoints && (cfg.Halvern == nullptr || cfg.Halvern->GetEndpoints().empty())) {
    base::SLogger("aggr")->Warnf("no aggregator endpoints and no gateway, aggregation disabled");
    return absl::OkStatus();
  }
  // The built-in default names the platform's install directory.
  if (cfg.Aggregator->LocalConfigDir == base::Paths().ConfdDir + "/aggr") {
    cfg.Aggregator->LocalConfigDir = agent.layout.ConfdDir + "/aggr";
  }
  auto aggr = feed::aggr::Aggregator::FromConfig(*cfg.Aggregator);
  // The gateway client belongs to the configuration, which outlives the
  // aggregator: share the configuration's ownership.
  if (cfg.Halvern != nullptr) {
    aggr->HV = std::shared_ptr<gateway::Halvern>(agent.cfg, cfg.Halvern.get());
    if (!aggr->UseLocalConfig) {
      aggr->PullFunc = [hv = aggr->HV](std::string_view query) { return hv->Pull(query); };
    }
  }
  feed::GetIO().Aggr = aggr;
  aggr->Start();
  agent.aggregator = std::move(aggr);
  return absl::OkStatus();
}

}  // namespace qv::agent
