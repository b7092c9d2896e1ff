// Inputs: the creators of the input list, the agent's facts they read, the
// instances the conf.d files configure (the conf.d of the git repository in
// force, else the install's; a file or table that does not load is logged
// and the others start) and the runner that starts them. The loader and the
// runner live as long as the agent: key-value templates rebuild their
// instances through the loader, and the reload uses both again. Every
// instance runs in the one task group "inputs", which joins the tasks of
// stopped instances as it starts new ones, so reloads leave no threads behind.

#include <mutex>

#include "agent/agent.h"
#include "agent/input_list.h"
#include "httpapi/lifecycle.h"
#include "inputs/conf/loader.h"
#include "inputs/registry.h"
#include "inputs/runner.h"
#include "kv/kv_store.h"
#include "metrics/taskgroup.h"

namespace qv::agent {

std::string InputConfDir(const Agent& agent) {
  return agent.git_repo.InForce() ? agent.git_repo.dir + "/conf.d" : agent.layout.ConfdDir;
}

absl::Status StartInputs(config::Config& cfg, Agent& agent) {
  static std::once_flag registered;
  std::call_once(registered, RegisterInputs);
  SetAgentFacts(cfg, agent.opts);
  inputs::Registry& registry = inputs::DefaultRegistry();
  taskgroup::Group* group = taskgroup::G("inputs");
  agent.runner = std::make_unique<inputs::Runner>(
      registry, inputs::RunnerOptions{.new_group = [group] { return group; }});
  agent.loader = std::make_unique<inputs::conf::Loader>(inputs::conf::LoaderOptions{
      .registry = &registry,
      .kv = &kv::DefaultKV(),
      .env = confenv::ProcessEnvironment(),
      .main_conf_path = agent.layout.MainConfPath,
      .default_enabled_inputs = cfg.DefaultEnabledInputs.value_or(config::StringList{}),
      .git_mode = [&agent] { return agent.git_repo.InForce(); },
      .run_input = [runner = agent.runner.get()](const inputs::InputInfo& info) {
        runner->RunInput(info.Name, &info);
      },
      .restart_http_server = httpapi::ReloadHTTPServer,
  });
  agent.loader->LoadInputsConfFromDirs({InputConfDir(agent)});
  return agent.runner->RunInputs(registry.InputsInfo());
}

}  // namespace qv::agent
