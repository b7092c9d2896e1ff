// Scripts: the script manager over the workspace directories, installed as
// the feed's script manager, and a watcher that loads a namespace again when
// a file under its directory changes (name, size or modification time).

#include <filesystem>
#include <system_error>
#include <vector>

#include "absl/strings/str_cat.h"
#include "agent/agent.h"
#include "agent/script_adapter.h"
#include "base/logger.h"
#include "feed/script_step.h"
#include "scripthost/manager.h"

namespace qv::agent {
namespace {

struct Workspace {
  std::string ns, dir;
};

std::vector<Workspace> Workspaces(const base::InstallLayout& layout) {
  return {{scripthost::kNSDefault, layout.PipelineDir},
          {scripthost::kNSRemote, layout.PipelineRemoteDir}};
}

// Names, sizes and times of every file under `dir`; "" when it is absent.
std::string Signature(const std::string& dir) {
  namespace fs = std::filesystem;
  std::string sig;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const auto size = it->file_size(ec);
    const auto time = it->last_write_time(ec).time_since_epoch().count();
    absl::StrAppend(&sig, it->path().string(), ":", size, ":", time, "\n");
  }
  return sig;
}

}  // namespace

void LoadWorkspaceScripts(Agent& agent) {
  for (const Workspace& w : Workspaces(agent.layout)) {
    if (std::filesystem::exists(w.dir)) agent.scripts->LoadScriptsFromWorkspace(w.ns, w.dir);
  }
}

absl::Status StartScripts(config::Config& cfg, Agent& agent) {
  agent.scripts = std::make_shared<scripthost::Manager>(
      scripthost::LoadCategories(), scripthost::ManagerCfg{},
      std::make_shared<scripthost::ScriptRelation>());
  std::vector<Workspace> spaces = Workspaces(agent.layout);
  std::vector<std::string> sigs;
  for (const Workspace& w : spaces) sigs.push_back(Signature(w.dir));
  LoadWorkspaceScripts(agent);
  feed::SetManager(NewScriptManagerAdapter(agent.scripts));

  const auto poll = absl::ToChronoNanoseconds(agent.opts.script_poll);
  agent.script_watch = std::jthread([spaces, sigs, poll, mgr = agent.scripts](
                                        std::stop_token stop) mutable {
    while (!stop.stop_requested() && !base::Exit().WaitFor(poll)) {
      for (size_t i = 0; i < spaces.size(); ++i) {
        std::string now = Signature(spaces[i].dir);
        if (now == sigs[i]) continue;
        sigs[i] = std::move(now);
        base::SLogger("pl-script")->Infof("scripts under %s changed, reloading", spaces[i].dir);
        mgr->LoadScriptsFromWorkspace(spaces[i].ns, spaces[i].dir);
      }
    }
  });
  return absl::OkStatus();
}

}  // namespace qv::agent
