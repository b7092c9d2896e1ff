// Aggregator: with [aggregator] endpoints configured, the aggregation rules and the
// tail-sampling configuration are reloaded in the background (local files
// or the gateway), and the aggregator becomes the feed's first step. Its
// reload loop ends when the exit signal closes.

#include "agent/agent.h"
#include "feed/aggr/aggregator.h"
#include "feed/io.h"
#include "gateway/halvern.h"

namespace qv::agent {

absl::Status StartAggregator(config::Config& cfg, Agent& agent) {
  if (!cfg.Aggregator || !cfg.Aggregator->Endpoints || cfg.Aggregator->Endpoints->empty() ||
      cfg.Halvern == nullptr) {
    return absl::OkStatus();
  }
  auto aggr = feed::aggr::Aggregator::FromConfig(*cfg.Aggregator);
  // The gateway client belongs to the configuration, which outlives the
  // aggregator: share the configuration's ownership.
  aggr->HV = std::shared_ptr<gateway::Halvern>(agent.cfg, cfg.Halvern.get());
  if (!aggr->UseLocalConfig) {
    aggr->PullFunc = [hv = aggr->HV](std::string_view query) { return hv->Pull(query); };
  }
  feed::GetIO().Aggr = aggr;
  aggr->Start();
  agent.aggregator = std::move(aggr);
  return absl::OkStatus();
}

}  // namespace qv::agent
