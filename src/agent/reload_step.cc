// The agent reload (GET /restart, /v1/zcx/reload and the control
// application's reload action) over the start-up steps: the conf.d files
// are checked first, then the main configuration goes the start-up road
// again (file, ENV_* overrides, apply with its gateway client) into a new
// record, and only when both succeed are the inputs stopped, loaded again
// from conf.d and run, the workspace scripts loaded again and the server
// restarted with the new record's settings. So a conf.d file that does not
// load, or a main file that no longer does, fails the reload with its
// cause and leaves the running inputs, the record in force and its gateway
// client as they were.
//
// The write-ahead queues keep the start-up gateway client, so points
// accepted while a reload runs go the way of every other point.

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "agent/agent.h"
#include "agent/http_settings.h"
#include "agent/input_list.h"
#include "base/logger.h"
#include "gateway/halvern.h"
#include "httpapi/dialtest_debug.h"
#include "httpapi/lifecycle.h"
#include "inputs/conf/loader.h"
#include "inputs/registry.h"
#include "inputs/runner.h"

namespace qv::agent {
namespace {

std::vector<std::string> GatewayURLs(const config::Config& cfg) {
  return cfg.Halvern ? cfg.Halvern->URLs : std::vector<std::string>{};
}

// The main configuration of the next start, read and applied as at start-up.
absl::Status ReloadMainConfig(Agent& agent) {
  auto next = std::make_shared<config::Config>(config::DefaultConfig());
  if (absl::Status s = LoadMainConfig(*next, agent); !s.ok()) {
    return absl::Status(s.code(), absl::StrCat("main configuration kept: ", s.message()));
  }
  if (absl::Status s = StartFilters(*next, agent); !s.ok()) return s;
  if (agent.start_cfg && GatewayURLs(*next) != GatewayURLs(*agent.start_cfg)) {
    base::SLogger("quorvel")->Warnf(
        "the gateway addresses changed: uploads keep those of the start until the agent restarts");
  }
  agent.loader->SetDefaultEnabledInputs(next->DefaultEnabledInputs.value_or(config::StringList{}));
  SetAgentFacts(*next, agent.opts);
  agent.cfg = std::move(next);
  return absl::OkStatus();
}

}  // namespace

absl::Status InstallReload(config::Config&, Agent& agent) {
  inputs::Registry& registry = inputs::DefaultRegistry();
  // The hooks run under the reload lock, one reload at a time; the settings
  // hook reads the record in force under the same lock.
  httpapi::SetReloadHooks({
      .check_input_cfg = [&agent]() -> absl::Status {
        return agent.loader->ReloadCheckInputCfg({InputConfDir(agent)}).status();
      },
      .reload_main_config = [&agent] { return ReloadMainConfig(agent); },
      .stop_inputs = [&registry] { return registry.StopInputs(); },
      .reload_input_config = [&agent] {
        agent.loader->LoadInputsConfFromDirs({InputConfDir(agent)});
        return absl::OkStatus();
      },
      .load_pipelines = [&agent] {
        LoadWorkspaceScripts(agent);
        return absl::OkStatus();
      },
      .run_inputs = [&agent, &registry] { return agent.runner->RunInputs(registry.InputsInfo()); },
      .package_routes = httpapi::RegisterDialtestingDebugRoute,
      .server_conf = [&agent] { return HTTPSettings(agent.cfg, agent.opts); },
  });
  return absl::OkStatus();
}

}  // namespace qv::agent
