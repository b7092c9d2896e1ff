// Inputs: the creators of the input list, the agent's facts they read, the
// instances the conf.d files configure (the conf.d of the git repository in
// force, else the install's; a file or table that does not load is logged
// and the others start) and the runner that starts them.

#include <mutex>

#include "agent/agent.h"
#include "agent/input_list.h"
#include "inputs/conf/loader.h"
#include "inputs/registry.h"
#include "inputs/runner.h"
#include "kv/kv_store.h"

namespace qv::agent {

absl::Status StartInputs(config::Config& cfg, Agent& agent) {
  static std::once_flag registered;
  std::call_once(registered, RegisterInputs);
  SetAgentFacts(cfg, agent.opts);
  inputs::Registry& registry = inputs::DefaultRegistry();
  inputs::Runner& runner = inputs::DefaultRunner();
  inputs::conf::Loader loader({
      .registry = &registry,
      .kv = &kv::DefaultKV(),
      .env = confenv::ProcessEnvironment(),
      .main_conf_path = agent.layout.MainConfPath,
      .default_enabled_inputs = cfg.DefaultEnabledInputs.value_or(config::StringList{}),
      .git_mode = agent.git_repo.InForce(),
      .run_input = [&runner](const inputs::InputInfo& info) {
        runner.RunInput(info.Name, &info);
      },
  });
  loader.LoadInputsConfFromDirs(
      {agent.git_repo.InForce() ? agent.git_repo.dir + "/conf.d" : agent.layout.ConfdDir});
  return runner.RunInputs(registry.InputsInfo());
}

}  // namespace qv::agent
