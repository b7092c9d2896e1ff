#pragma once
// The steps of the main configuration's apply that prepare the reading of
// input configurations: the git repository in force and the process key of
// encrypted values. A setting that cannot be honoured is logged with its
// cause; the start-up goes on without it.

#include <string>

#include "base/install_paths.h"
#include "config/config.h"

namespace qv::agent {

// The git repository whose conf.d and pipeline directories the agent reads;
// both empty when none is in force.
struct GitRepo {
  std::string name, dir;
  bool InForce() const { return !name.empty() && !dir.empty(); }
};

// The repository directory of `name` under the install's gitrepos directory;
// "git repo clone dir empty" for an empty name.
absl::StatusOr<std::string> GetGitRepoDir(const std::string& name,
                                          const base::InstallLayout& layout);

// The last enabled [[git_repos.repo]] with a usable URL; its directory is
// made (0755) so the puller and the loaders find it.
GitRepo InitGitreposDir(const config::Config& cfg, const base::InstallLayout& layout);

// The process AES key from [crypto] (after its ENV_CRYPTO_* overrides).
void InitCrypto(const config::Config& cfg);

}  // namespace qv::agent
