/*
 * Settles on one git repository from the configuration and creates its directory, and passes the
 * AES key settings on to confenv. LoadMainConfig hangs both steps into the apply step as
 * callbacks. Neither returns a status, so the log and, for the repository, GitRepo::InForce() are
 * the only signs of failure. The disk is written to once, after the loop has settled on an entry.
 */
#include "agent/config_hooks.h"

#include <filesystem>
#include <system_error>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "web/git_url.h"
#include "base/logger.h"
#include "confenv/process_key.h"

namespace qv::agent {

absl::StatusOr<std::string> GetGitRepoDir(const std::string& name,
                                          const base::InstallLayout& layout) {
  if (name.empty()) return absl::InvalidArgumentError("git repo clone dir empty");
  return absl::StrCat(layout.GitReposDir, "/", name);
}

GitRepo InitGitreposDir(const config::Config& cfg, const base::InstallLayout& layout) {
  GitRepo repo;
  if (!cfg.GitRepos || !cfg.GitRepos->Repos) return repo;
  auto log = base::SLogger("config");
  for (const config::GitRepository& r : *cfg.GitRepos->Repos) {
    if (!r.Enable) continue;
    // Stripped first, so a URL made only of blanks counts as empty and is skipped without a
    // warning.
    const std::string url =
        absl::StrReplaceAll(r.URL, {{" ", ""}, {"\t", ""}, {"\r", ""}, {"\n", ""}});
    if (url.empty()) continue;
    absl::StatusOr<std::string> name = web::GetGitPureName(url);
    if (!name.ok()) {
      log->Warnf("git repo URL %s: %s, ignored", url, name.status().message());
      continue;
    }
    // Each usable entry overwrites the one before. With A and B usable and a later C whose URL
    // yields no name, B stays: C is skipped before `repo` is touched.
    repo.name = *name;
    absl::StatusOr<std::string> dir = GetGitRepoDir(*name, layout);
    if (!dir.ok()) {
      log->Errorf("GetGitRepoDir failed: err = %s, repoName = %s", dir.status().message(), *name);
      repo.dir.clear();
      continue;
    }
    repo.dir = *dir;
  }
  if (!repo.InForce()) return repo;
  std::error_code ec;
  std::filesystem::create_directories(repo.dir, ec);
  if (ec) {
    log->Errorf("git repo directory %s: %s, git repository not used", repo.dir, ec.message());
    // Returned empty so that InForce() is false and nobody relies on a directory that could not be
    // made.
    return {};
  }
  log->Infof("git repository %s in %s", repo.name, repo.dir);
  return repo;
}

void InitCrypto(const config::Config& cfg) {
  if (!cfg.Crypto) return;
  const config::configCrpto& c = *cfg.Crypto;
  auto log = base::SLogger("config");
  if (!c.AESKeyFile.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(c.AESKeyFile, ec)) {
      log->Errorf("crypto aes_key_file %s: %s", c.AESKeyFile,
                  ec ? ec.message() : std::string("not a readable file"));
    }
  }
  // Called even when the file check above failed; that check only puts the cause in the log.
  confenv::InitCrypto(c.AESKey, c.AESKeyFile);
  // Measured after InitCrypto, on the key actually in effect. AES takes 16, 24 or 32 bytes, so a
  // 20-byte key is reported; with neither setting given, nothing is.
  const size_t n = confenv::ProcessKey().size();
  if ((!c.AESKey.empty() || !c.AESKeyFile.empty()) && n != 16 && n != 24 && n != 32) {
    log->Errorf("crypto AES key has %d bytes, not 16, 24 or 32: encrypted values stay undecoded",
                n);
  }
}

}  // namespace qv::agent
