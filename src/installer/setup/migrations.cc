#include "gotext/go_duration.h"
#include "installer/setup/conf_install.h"
#include "installer/setup/flag_steps.h"
#include "installer/setup/section.h"
#include "installer/setup/texts.h"

namespace qv::installer::setup {
namespace {

constexpr int64_t kOldMaxRawBodySize = 10485760;
constexpr int64_t kNewMaxRawBodySize = 1048576;

// "Move A to B": a set A gives B its value and is cleared.
template <class T>
void Move(T& from, T& to) {
  if (from == T{}) return;
  to = std::move(from);
  from = T{};
}
template <class T>
void Move(std::optional<T>& from, std::optional<T>& to) {
  if (!from) return;
  to = std::move(from);
  from.reset();
}

void MigrateLogging(config::Config& cfg) {
  auto log = UpgradeLog();
  config::LoggerCfg& logging = Section(cfg.Logging);
  log->Infof("Set log to %s", logging.Log);
  log->Infof("Set access log to %s", logging.AccessLog);
  Move(cfg.LogDeprecated, logging.Log);
  cfg.EnablePProf = true;
  if (cfg.PProfListen.empty()) cfg.PProfListen = "localhost:6060";
  Move(cfg.LogLevelDeprecated, logging.Level);
  Move(cfg.LogRotateDeprecated, logging.Rotate);
  Move(cfg.AccessLogDeprecated, logging.AccessLog);
}

void MigrateHTTPAndIO(config::Config& cfg) {
  config::APIConfig& api = Section(cfg.HTTPAPI);
  Move(cfg.HTTPListenDeprecated, api.Listen);
  if (cfg.Disable404PageDeprecated) {
    api.Disable404Page = true;
    cfg.Disable404PageDeprecated = false;
  }
  if (api.RequestRateLimit == 20) {
    api.RequestRateLimit = 100;
    UpgradeLog()->Infof("set RequestRateLimit to %f", api.RequestRateLimit);
  }
  config::IOConf& io = Section(cfg.IO);
  Move(cfg.IOCacheCountDeprecated, io.MaxCacheCount);
  if (io.MaxCacheCount < 1000) io.MaxCacheCount = 1000;
  Move(cfg.IntervalDeprecated, io.CompactInterval);
  if (io.FeedChanSize > 1) io.FeedChanSize = 1;
  if (io.MaxDynamicCacheCountDeprecated > 0) io.MaxDynamicCacheCountDeprecated = 0;
}

void MigrateElection(config::Config& cfg) {
  config::ElectionCfg& election = Section(cfg.Election);
  Move(cfg.ElectionNamespaceDeprecated, election.Namespace);
  Move(cfg.NamespaceDeprecated, election.Namespace);
  if (cfg.GlobalEnvTagsDeprecated && cfg.GlobalEnvTagsDeprecated->empty())
    cfg.GlobalEnvTagsDeprecated.reset();
  Move(cfg.GlobalEnvTagsDeprecated, election.Tags);
  if (cfg.EnableElectionDeprecated) {
    election.Enable = true;
    cfg.EnableElectionDeprecated = false;
  }
  if (cfg.EnableElectionTagDeprecated) {
    election.EnableNamespaceTag = true;
    cfg.EnableElectionTagDeprecated = false;
  }
}

void MigrateLimits(config::Config& cfg, const InstallHost& host) {
  Move(cfg.ResourceLimitOptionsDeprecated, cfg.ResourceLimitOptions);
  if (cfg.ResourceLimitOptions && cfg.ResourceLimitOptions->CPUMaxDeprecated > 0) {
    config::ResourceLimitOptions& rl = *cfg.ResourceLimitOptions;
    rl.CPUCores = CoresFromPercent(rl.CPUMaxDeprecated, host.num_cpu);
    rl.CPUMaxDeprecated = 0;
  }
  if (std::string java_home = host.getenv ? host.getenv("JAVA_HOME") : ""; !java_home.empty())
    Section(cfg.RemoteJob).JavaHome = java_home;
}

}  // namespace

void upgradeHalvern(gateway::Halvern& hv) {
  auto log = UpgradeLog();
  hv.DeprecatedURL.clear();
  if (hv.ContentEncoding == "v1") {
    log->Infof("switch default content-encoding from v1 to v2");
    hv.ContentEncoding = "v2";
  }
  if (!hv.DeprecatedHTTPTimeout.empty()) {
    if (absl::StatusOr<absl::Duration> d = gotext::ParseDuration(hv.DeprecatedHTTPTimeout); d.ok())
      hv.HTTPTimeout = *d;
    hv.DeprecatedHTTPTimeout.clear();
  }
  if (hv.MaxRawBodySize >= kOldMaxRawBodySize) {
    log->Infof("to save memory, set max-raw-body-size from %d to %d", hv.MaxRawBodySize,
               kNewMaxRawBodySize);
    hv.MaxRawBodySize = kNewMaxRawBodySize;
  }
}

config::Config& upgradeMainConfInstance(config::Config& cfg, const InstallHost& host) {
  auto log = UpgradeLog();
  cfg.InstallVerDeprecated.clear();
  if (cfg.PointPool) {
    log->Infof("always disable point pool by default");
    cfg.PointPool->Enable = false;
  }
  if (cfg.Halvern) upgradeHalvern(*cfg.Halvern);
  MigrateLogging(cfg);
  MigrateHTTPAndIO(cfg);
  MigrateElection(cfg);
  MigrateLimits(cfg, host);
  // String() masks every token, key and password of the record.
  log->Infof("configure after upgrading:\n%s", cfg.String());
  return cfg;
}

}  // namespace qv::installer::setup
