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
// The write-ahead queues keep their start-up settings (path, capacity,
// workers) and take the reloaded record's gateway client: writes and
// uploads from then on use its addresses, body settings and global tags
// (those the tag routes change), while a write or upload under way ends
// with the client it took.

#include "absl/strings/str_cat.h"
#include "agent/agent.h"
#include "agent/http_settings.h"
#include "agent/input_list.h"
#include "gateway/halvern.h"
#include "gateway/wal/halvern_wal.h"
#include "httpapi/dialtest_debug.h"
#include "httpapi/global_tags_routes.h"
#include "httpapi/lifecycle.h"
#include "inputs/conf/loader.h"
#include "inputs/registry.h"
#include "inputs/runner.h"

namespace qv::agent {
namespace {

// The main configuration of the next start, read and applied as at start-up.
absl::Status ReloadMainConfig(Agent& agent) {
  auto next = std::make_shared<config::Config>(config::DefaultConfig());
  if (absl::Status s = LoadMainConfig(*next, agent); !s.ok()) {
    return absl::Status(s.code(), absl::StrCat("main configuration kept: ", s.message()));
  }
  ConfigureFilters(next, agent);
  if (agent.wal && next->Halvern && !next->Halvern->GetEndpoints().empty()) {
    agent.wal->SetClient(std::shared_ptr<gateway::Halvern>(next, next->Halvern.get()));
  }
  agent.loader->SetDefaultEnabledInputs(next->DefaultEnabledInputs.value_or(config::StringList{}));
  SetAgentFacts(*next, agent.opts);
  agent.cfg = std::move(next);
  // The tag routes change the new client's tags from now on, not once the
  // restarted server's routes are built.
  httpapi::SetGlobalTagsConfig(agent.cfg, agent.layout.MainConfPath);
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
