// Scripts: the script manager over the workspace directories, installed as
// the feed's script manager, and a watcher that loads a namespace again when
// a file under its directory changes (name, size or modification time). The
// run statistics are installed once for the process; the scripts' buckets
// upload into the feed through the agent's hand-off queue.

#include <filesystem>
#include <system_error>
#include <vector>

#include "absl/strings/str_cat.h"
#include "agent/agent.h"
#include "agent/agg_upload.h"
#include "agent/script_adapter.h"
#include "base/logger.h"
#include "feed/script_step.h"
#include "scripthost/manager.h"
#include "scripthost/stats.h"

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

// The one recorder of the process, whose five vectors /metrics exposes.
void InstallScriptStats() {
  feed::RegisterScriptStats([](const feed::RecStatsOpts& o) {
    std::shared_ptr<scripthost::RecStats> rec =
        scripthost::NewRecStats(o.Namespace, o.Subsystem, o.Labels, o.Size);
    scripthost::SetStatsRecorder(rec);
    return rec->Metrics();
  });
}

}  // namespace

absl::Status StartScripts(config::Config& cfg, Agent& agent) {
  InstallScriptStats();
  if (agent.agg_upload == nullptr) agent.agg_upload = std::make_shared<AggUpload>();
  scripthost::ManagerCfg manager_cfg;
  // Global tags are the feed's to add, to these points as to any other.
  manager_cfg.upFn = agent.agg_upload->Func();
  agent.scripts = std::make_shared<scripthost::Manager>(
      scripthost::LoadCategories(), std::move(manager_cfg),
      std::make_shared<scripthost::ScriptRelation>());
  std::vector<Workspace> spaces = Workspaces(agent.layout);
  std::vector<std::string> sigs;
  for (const Workspace& w : spaces) {
    sigs.push_back(Signature(w.dir));
    if (std::filesystem::exists(w.dir)) agent.scripts->LoadScriptsFromWorkspace(w.ns, w.dir);
  }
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
