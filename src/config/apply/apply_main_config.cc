/*
 * Drives the start-up steps over the record in a fixed order and supplies the real host functions
 * behind ApplyContext. Logging comes first so that later steps report to the configured logger.
 * The host name comes before the global tags, and both before the gateway, because later steps
 * read what earlier ones stored. ApplyMainConfig changes the record in place, so an error return
 * leaves the earlier changes there.
 */
#include "config/apply/apply_main_config.h"

#include <errno.h>
#include <string.h>
#include <sys/resource.h>

#include "absl/strings/str_cat.h"
#include "base/host_info.h"
#include "base/install_paths.h"
#include "config/apply/apply_steps.h"
#include "config/atomic_file.h"
#include "point/category.h"

namespace qv::config {
namespace {

absl::Status ErrnoStatus(const char* what) {
  // Copied first, as building the message may change errno.
  int err = errno;
  return absl::Status(absl::ErrnoToStatusCode(err), absl::StrCat(what, ": ", strerror(err)));
}

absl::Status SetOpenFiles(uint64_t n) {
  // The hard limit is set too; on Linux an unprivileged process cannot raise it again once it is
  // lowered.
  struct rlimit lim = {.rlim_cur = n, .rlim_max = n};
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return ErrnoStatus("setrlimit");
  return absl::OkStatus();
}

absl::StatusOr<std::pair<uint64_t, uint64_t>> GetOpenFiles() {
  struct rlimit lim = {};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return ErrnoStatus("getrlimit");
  return std::pair<uint64_t, uint64_t>(lim.rlim_cur, lim.rlim_max);
}

// The deprecated uuid is dropped from the file once.
void RefreshWithoutUUID(Config& cfg, const ApplyContext& ctx, base::Logger& log) {
  // Cleared first, because the rendered record must no longer hold it; while the file still has
  // it, each start comes back here.
  cfg.UUIDDeprecated.clear();
  const std::string path =
      ctx.main_conf_path.empty() ? base::Paths().MainConfPath : ctx.main_conf_path;
  if (absl::Status s = WriteFileAtomic(path, RenderTOML(cfg)); !s.ok()) {
    log.Fatalf("refresh main configure failed: %s", s.message());
  }
  log.Infof("refresh main configure ok");
}

}  // namespace

ApplyContext DefaultApplyContext() {
  ApplyContext ctx;
  ctx.local_ip = base::LocalIP;
  ctx.set_hostname = [](Config& c) { return c.SetHostname(); };
  ctx.set_open_files = SetOpenFiles;
  ctx.get_open_files = GetOpenFiles;
  ctx.init_root = base::InitRoot;
  ctx.config_logger = [] { return base::SLogger("config"); };
  return ctx;
}

StringList DefaultPublicAPIs() {
  using point::Category;
  StringList apis;
  for (Category c :
       {Category::kMetric, Category::kNetwork, Category::kKeyEvent, Category::kObject,
        Category::kObjectChange, Category::kCustomObject, Category::kLogging, Category::kTracing,
        Category::kRUM, Category::kSecurity, Category::kProfiling, Category::kDynamicHV,
        Category::kDialTesting, Category::kExecutionLog, Category::kLLM}) {
    apis.emplace_back(point::URL(c));
  }
  return apis;
}

absl::Status ApplyMainConfig(Config& cfg, const ApplyContext& ctx) {
  std::shared_ptr<base::Logger> log = ctx.config_logger();
  SetLogging(cfg, ctx, *log);
  // SetLogging may have replaced the root logger, so the "config" logger is fetched again to write
  // through the new one.
  log = ctx.config_logger();
  SetupUlimit(cfg, ctx, *log);
  if (cfg.GetHostname().empty()) {
    if (absl::Status s = ctx.set_hostname(cfg); !s.ok()) return s;
  }
  SetupGlobalTags(cfg, ctx, *log);
  if (!cfg.HTTPAPI) cfg.HTTPAPI.emplace();
  if (!cfg.HTTPAPI->PublicAPIs || cfg.HTTPAPI->PublicAPIs->empty()) {
    cfg.HTTPAPI->PublicAPIs = DefaultPublicAPIs();
  }
  // The old single `url` key still counts as a gateway address.
  if (cfg.Halvern && (!cfg.Halvern->URLs.empty() || !cfg.Halvern->DeprecatedURL.empty())) {
    if (absl::Status s = SetupHalvern(cfg, *log); !s.ok()) return s;
  } else {
    log->Warnf("halvern not set");
  }
  base::Switches().AutoUpdate = cfg.AutoUpdate;
  // Only a warning: the value is left as configured.
  if (cfg.IO && cfg.IO->MaxCacheCount < 1000) {
    log->Warnf("io max cache count < 1000, got %d", cfg.IO->MaxCacheCount);
  }
  if (!cfg.UUIDDeprecated.empty()) RefreshWithoutUUID(cfg, ctx, *log);
  // These hooks are optional, hence the checks. config_logger and set_hostname are called without
  // one, and an empty std::function throws when called.
  if (ctx.init_git_repos_dirs) ctx.init_git_repos_dirs(cfg);
  if (ctx.init_crypto) ctx.init_crypto(cfg);
  if (cfg.Pipeline) cfg.Pipeline->EnableDebugFields = cfg.EnableDebugFields;
  return absl::OkStatus();
}

}  // namespace qv::config
