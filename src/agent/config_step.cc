// Main configuration: the file, the ENV_* overrides and the apply step (with
// the git repository in force and the key of encrypted values). The
// local-address lookup behind "$quorvel_ip" tags is tried once here; when it
// fails, the tags start empty and a background task keeps trying (until the
// exit signal) and sets them when it succeeds.

#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "agent/agent.h"
#include "base/global_tags.h"
#include "base/host_info.h"
#include "base/logger.h"
#include "config/apply/apply_main_config.h"
#include "config/apply/load_envs.h"

namespace qv::agent {
namespace {

std::vector<std::string> LocalIPTagKeys(const config::Config& cfg) {
  std::vector<std::string> keys;
  if (!cfg.GlobalHostTags) return keys;
  for (const auto& [k, v] : *cfg.GlobalHostTags) {
    const std::string lower = absl::AsciiStrToLower(v);
    if (lower == "$quorvel_ip" || lower == "__quorvel_ip") keys.push_back(k);
  }
  return keys;
}

void FollowLocalIP(std::vector<std::string> keys, Agent& agent) {
  agent.local_ip = std::jthread([keys = std::move(keys)](std::stop_token stop) {
    auto log = base::SLogger("config");
    while (!stop.stop_requested()) {
      if (absl::StatusOr<std::string> ip = base::LocalIP(); ip.ok()) {
        for (const std::string& k : keys) base::SetGlobalHostTags(k, *ip);
        log->Infof("get local IP: %s, global tags updated", *ip);
        return;
      }
      if (base::Exit().WaitFor(std::chrono::seconds(1))) return;
    }
  });
}

}  // namespace

absl::Status LoadMainConfig(config::Config& cfg, Agent& agent) {
  const std::string& path = agent.layout.MainConfPath;
  if (absl::Status s = cfg.LoadMainTOML(path); !s.ok()) {
    return absl::Status(s.code(), absl::StrCat(path, ": ", s.message()));
  }
  if (absl::Status s = config::LoadEnvs(cfg, {.confd_dir = agent.layout.ConfdDir}); !s.ok()) {
    return s;
  }
  std::vector<std::string> ip_keys = LocalIPTagKeys(cfg);
  config::ApplyContext ctx = config::DefaultApplyContext();
  ctx.main_conf_path = path;
  ctx.local_ip_attempts = 1;
  ctx.init_git_repos_dirs = [&agent](const config::Config& c) {
    agent.git_repo = InitGitreposDir(c, agent.layout);
  };
  ctx.init_crypto = [](const config::Config& c) { InitCrypto(c); };
  if (absl::Status s = config::ApplyMainConfig(cfg, ctx); !s.ok()) return s;
  bool resolved = true;
  for (const std::string& k : ip_keys) resolved = resolved && !(*cfg.GlobalHostTags)[k].empty();
  if (!resolved) FollowLocalIP(std::move(ip_keys), agent);
  return absl::OkStatus();
}

}  // namespace qv::agent
