// Scripts: the script manager over the workspace directories (the install's
// pipeline, pipeline_confd and pipeline_remote, and the pipeline of the git
// repository in force), installed as the feed's script manager, the
// http_request settings of [pipeline], and a watcher that loads a namespace
// again when a file under its directory changes (name, size or modification
// time). The default scripts of [pipeline] are set with every load. The run
// statistics are installed once for the process; the scripts'
// buckets upload into the feed through the agent's hand-off queue.

#include <filesystem>
#include <system_error>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "agent/agent.h"
#include "agent/agg_upload.h"
#include "agent/script_adapter.h"
#include "base/logger.h"
#include "feed/script_step.h"
#include "scripthost/fn_net_http.h"
#include "scripthost/ipdb.h"
#include "scripthost/manager.h"
#include "scripthost/refer_tables.h"
#include "scripthost/stats.h"

namespace qv::agent {
namespace {

struct Workspace {
  std::string ns, dir;
};

std::vector<Workspace> Workspaces(const Agent& agent) {
  const base::InstallLayout& layout = agent.layout;
  std::vector<Workspace> spaces = {{scripthost::kNSDefault, layout.PipelineDir},
                                   {scripthost::kNSConfd, layout.PipelineConfdDir},
                                   {scripthost::kNSRemote, layout.PipelineRemoteDir}};
  if (agent.git_repo.InForce()) {
    spaces.push_back({scripthost::kNSGitRepo, agent.git_repo.dir + "/pipeline"});
  }
  return spaces;
}

// Internal destinations stay refused unless an allow-list names them: the
// switch http_request_disable_internal_net can only confirm that default.
scripthost::HTTPRequestSettings ScriptHTTPSettings(const config::Config& cfg) {
  scripthost::HTTPRequestSettings s;
  if (!cfg.Pipeline) return s;
  const config::PipelineCfg& p = *cfg.Pipeline;
  s.disabled = p.DisableHTTPRequestFunc;
  s.rules.allowed_hosts = p.HTTPRequestHostWhitelist.value_or(config::StringList{});
  s.rules.allowed_cidrs = p.HTTPRequestCIDRWhitelist.value_or(config::StringList{});
  return s;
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

// This agent has no offload sender: remote-namespace logging scripts run
// here, and a configured offload says so once.
void WarnOffload(const config::Config& cfg) {
  if (!cfg.Pipeline || !cfg.Pipeline->Offload) return;
  const config::StringList& to = cfg.Pipeline->Offload->Addresses.value_or(config::StringList{});
  if (to.empty()) return;
  base::SLogger("pl-offload")
      ->Warnf(
          "pipeline.offload to %s ignored: this agent has no offload sender, its scripts run "
          "locally",
          absl::StrJoin(to, ","));
}

// The lookup packages' loggers are taken with the agent's log settings,
// before any IP database or reference-table store writes to them.
void TakeLookupLoggers() {
  scripthost::ReferTableLogger();
  scripthost::GeoipLogger();
  scripthost::IplocLogger();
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

// [pipeline.default_pipeline]: the script a category's points run when none
// is named after them. A category the setting leaves out has none, so a
// reload that drops an entry drops its effect.
void ApplyDefaultScripts(const config::Config& cfg, scripthost::Manager& scripts) {
  config::StringMap defaults;
  if (cfg.Pipeline && cfg.Pipeline->DefaultPipeline) defaults = *cfg.Pipeline->DefaultPipeline;
  for (const auto& [name, file] : defaults) {
    if (point::CatString(name) == point::Category::kUnknown) {
      base::SLogger("pl-script")
          ->Warnf("pipeline.default_pipeline: unknown category %s ignored", name);
    }
  }
  for (point::Category cat : scripthost::LoadCategories()) {
    scripthost::ScriptStore* store = scripts.Store(cat);
    if (store == nullptr) continue;
    auto it = defaults.find(std::string(point::String(cat)));
    store->SetDefaultScript(it == defaults.end() ? std::string() : it->second);
  }
}

}  // namespace

void LoadWorkspaceScripts(Agent& agent) {
  scripthost::SetHTTPRequestSettings(ScriptHTTPSettings(*agent.cfg));
  ApplyDefaultScripts(*agent.cfg, *agent.scripts);
  for (const Workspace& w : Workspaces(agent)) {
    if (std::filesystem::exists(w.dir)) agent.scripts->LoadScriptsFromWorkspace(w.ns, w.dir);
  }
}

absl::Status StartScripts(config::Config& cfg, Agent& agent) {
  InstallScriptStats();
  TakeLookupLoggers();
  if (agent.agg_upload == nullptr) agent.agg_upload = std::make_shared<AggUpload>();
  scripthost::ManagerCfg manager_cfg;
  // Global tags are the feed's to add, to these points as to any other.
  manager_cfg.upFn = agent.agg_upload->Func();
  agent.scripts =
      std::make_shared<scripthost::Manager>(scripthost::LoadCategories(), std::move(manager_cfg),
                                            std::make_shared<scripthost::ScriptRelation>());
  WarnOffload(cfg);
  std::vector<Workspace> spaces = Workspaces(agent);
  std::vector<std::string> sigs;
  for (const Workspace& w : spaces) sigs.push_back(Signature(w.dir));
  LoadWorkspaceScripts(agent);
  feed::SetManager(NewScriptManagerAdapter(agent.scripts));

  const auto poll = absl::ToChronoNanoseconds(agent.opts.script_poll);
  agent.script_watch =
      std::jthread([spaces, sigs, poll, mgr = agent.scripts](std::stop_token stop) mutable {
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
