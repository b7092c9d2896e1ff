/*
 * Brings the agent up by running a fixed list of steps over one shared Config and Agent. Each step
 * leaves its results there for later ones, so the order of the list is part of the contract. The
 * first step that fails ends the start, and its status code is passed on.
 */
#include "absl/strings/str_cat.h"
#include "agent/agent.h"
#include "agent/agg_upload.h"
#include "agent/compactor.h"
#include "base/logger.h"
#include "base/malloc_tuning.h"
#include "feed/filter_loader.h"
#include "gateway/wal/halvern_wal.h"
#include "inputs/conf/loader.h"
#include "inputs/runner.h"
#include "httpapi/build_info.h"
#include "scripthost/manager.h"

namespace qv::agent {

// `o` has been moved from, so the layout reads opts; Agent must therefore declare opts before
// layout.
Agent::Agent(Options o)
    : opts(std::move(o)), layout(base::InstallLayout::For(opts.install_dir)) {}
Agent::~Agent() = default;

absl::Status Start(Agent& agent) {
  base::TuneAllocator();
  agent.cfg = std::make_shared<config::Config>(config::DefaultConfig());
  // Refers to the object agent.cfg holds, so steps may use either, as StartScripts does.
  config::Config& cfg = *agent.cfg;
  using Step = absl::Status (*)(config::Config&, Agent&);
  const std::pair<const char*, Step> steps[] = {
      {"load main configuration", LoadMainConfig},
      {"start packages", StartPackages},
      {"start gateway client", StartGateway},
      {"start compactor", StartCompactor},
      {"start scripts", StartScripts},
      {"start filters", StartFilters},
      {"start aggregator", StartAggregator},
      {"start recorder", StartRecorder},
      {"start key-value fetch", StartKV},
      {"start inputs", StartInputs},
      {"install reload", InstallReload},
      {"start HTTP API", StartHTTP},
  };
  for (const auto& [name, step] : steps) {
    // The step's name goes in front, as in "start scripts: ...".
    if (absl::Status s = step(cfg, agent); !s.ok()) {
      return absl::Status(s.code(), absl::StrCat(name, ": ", s.message()));
    }
  }
  base::SLogger("quorvel")->Infof("quorvel %s started, configuration %s", httpapi::Version(),
                                  agent.layout.MainConfPath);
  return absl::OkStatus();
}

}  // namespace qv::agent
