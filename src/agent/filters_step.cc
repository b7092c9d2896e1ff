// Filters: the feed's point filter, loaded from io.filters of the record
// given and from the gateway's filter pull through that record's gateway
// client. A reload configures the same loader again: removed conditions
// stop filtering, and the pull goes to the reloaded client. A category
// whose conditions do not parse is logged and left without conditions; the
// other categories still filter.

#include "agent/agent.h"
#include "feed/filter_loader.h"
#include "feed/io.h"
#include "gateway/halvern.h"

namespace qv::agent {

void ConfigureFilters(std::shared_ptr<config::Config> cfg, Agent& agent) {
  if (!feed::GetIO().withFilter) return;
  if (!agent.filters) agent.filters = std::make_unique<feed::FilterLoader>(base::Exit());
  feed::FilterLoader::Texts local;
  if (cfg->IO && cfg->IO->Filters) local = *cfg->IO->Filters;
  feed::FilterLoader::PullFunc pull;
  if (cfg->Halvern && !cfg->Halvern->GetEndpoints().empty()) {
    // The record stays alive while its client pulls.
    pull = [cfg](std::string_view query) { return cfg->Halvern->Pull(query); };
  }
  agent.filters->Configure(std::move(local), std::move(pull));
}

absl::Status StartFilters(config::Config&, Agent& agent) {
  ConfigureFilters(agent.cfg, agent);
  return absl::OkStatus();
}

}  // namespace qv::agent
