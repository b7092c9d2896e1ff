/*
 * Registers the inputs with the agent's feed and holds one process-wide set of agent facts, which
 * SetAgentFacts replaces whole and the registered callbacks read under its mutex.
 */
#include "agent/input_list.h"

#include <mutex>

#include "agent/agent.h"
#include "agent/feed_adapters.h"
#include "base/install_paths.h"
#include "inputs/hostobject/input.h"
#include "inputs/prom/prom_input.h"
#include "inputs/promremote/input.h"

namespace qv::agent {
namespace {

struct Facts {
  std::mutex mu;
  inputs::hostobject::AgentInfo info;
};

Facts& CurrentFacts() {
  static Facts f;
  return f;
}

inputs::hostobject::AgentInfo AgentFacts() {
  Facts& f = CurrentFacts();
  std::lock_guard lock(f.mu);
  return f.info;
}

}  // namespace

void RegisterInputs() {
  // A function, not a value: StartInputs registers once, before the first SetAgentFacts, so a bool
  // read here would miss the configuration.
  auto protect_mode = [] { return AgentFacts().protect_mode; };
  inputs::prom::RegisterPromInput(NewPromFeeder(), protect_mode);
  inputs::promremote::RegisterPromRemoteWriteInput(NewPromFeeder());
  inputs::hostobject::RegisterHostObjectInput(AgentFacts);
}

void SetAgentFacts(const config::Config& cfg, const Options& opts) {
  inputs::hostobject::AgentInfo info;
  info.protect_mode = cfg.ProtectMode;
  info.container_mode = base::Switches().DockerMode;
  info.host_name = base::Switches().GlobalHostName;
  if (cfg.Logging) info.logging_level = cfg.Logging->Level;
  if (cfg.HTTPAPI) info.http_listen = cfg.HTTPAPI->Listen;
  // Must follow the configured address, so that a non-empty command-line one wins, as in
  // HTTPSettings.
  if (!opts.listen.empty()) info.http_listen = opts.listen;
  info.zcx_config = cfg.ZCXConfig;
  Facts& f = CurrentFacts();
  // Locked only for the move; readers get the old facts or the new, never a mix.
  std::lock_guard lock(f.mu);
  f.info = std::move(info);
}

}  // namespace qv::agent
