#pragma once
// The main configuration record: the content of conf.d/quorvel.conf.
//
// One Config exists per process: DefaultConfig builds it, LoadMainTOML fills
// it from the file, then the environment and the apply step take over; after
// that it is read without a lock. A default-constructed Config is the empty
// record (every section absent), onto which TryUpgradeCfg decodes an old file
// so that the old file's rendering shows only what the file held.
//
// File layout and reading rules: toml_writer.h and toml_reader.h. The file
// holds secrets (gateway tokens, keys, passwords), so it and its backups are
// written 0600 by temporary file, fsync and rename; String() masks them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "config/halvern_fields.h"
#include "config/sections.h"
#include "config/source_sections.h"
#include "config/toml_schema.h"
#include "gateway/halvern.h"

namespace qv::config {

struct Config {
  std::optional<StringList> DefaultEnabledInputs;  // "-name" disables an input
  std::optional<std::vector<inputHostList>> BlackList, WhiteList;
  int64_t RunMode = 0;  // 1: the first gateway URL is "dev_null"
  std::string HTTPBindDeprecated, HTTPListenDeprecated;
  absl::Duration IntervalDeprecated;
  std::string OutputFileDeprecated, UUIDDeprecated;
  std::optional<pointPool> PointPool;
  bool EnableDebugFields = false;
  bool EnablePProf = false;
  std::string PProfListen;
  std::optional<std::vector<ConfdCfg>> Confds;
  std::optional<config::ZCXConfig> ZCXConfig;
  std::optional<PipelineCfg> Pipeline;
  std::string LogDeprecated, LogLevelDeprecated, AccessLogDeprecated;
  int64_t LogRotateDeprecated = 0;
  std::optional<LoggerCfg> Logging;
  std::string InstallVerDeprecated;
  std::optional<APIConfig> HTTPAPI;
  std::optional<config::APMInject> APMInject;
  std::optional<config::Recorder> Recorder;
  std::optional<IOConf> IO;
  int64_t IOCacheCountDeprecated = 0;
  std::unique_ptr<gateway::Halvern> Halvern;  // also the live gateway client
  std::optional<config::Aggregator> Aggregator;
  std::optional<StringMap> GlobalHostTags, GlobalTagsDeprecated;
  std::optional<StringMap> Environments;  // only ENV_HOSTNAME is read
  std::optional<config::ResourceLimitOptions> ResourceLimitOptionsDeprecated;  // [cgroup]
  std::optional<config::ResourceLimitOptions> ResourceLimitOptions;
  bool Disable404PageDeprecated = false;
  bool ProtectMode = false;
  bool EnableElectionDeprecated = false, EnableElectionTagDeprecated = false;
  std::string ElectionNamespaceDeprecated, NamespaceDeprecated;
  std::optional<StringMap> GlobalEnvTagsDeprecated;
  std::optional<ElectionCfg> Election;
  bool AutoUpdate = false;
  std::optional<config::Tracer> Tracer;
  std::optional<GitRepost> GitRepos;
  uint64_t Ulimit = 0;
  std::string QuorvelUser;
  std::optional<configCrpto> Crypto;
  std::optional<config::RemoteJob> RemoteJob;

  // The record as TOML text with every token, key and password masked; for
  // log lines.
  std::string String() const;

  // The file's bytes; sets the host name first when none is set yet.
  absl::StatusOr<std::string> InitCfgOutput();
  // Writes InitCfgOutput to `path` (0600, replacing the file atomically).
  absl::Status InitCfg(const std::string& path);
  // Decodes the file at `path` onto this record.
  absl::Status LoadMainTOML(const std::string& path);
  // Rewrites `path` only when the rendering of this record differs from the
  // rendering of the old file decoded onto an empty record; the old bytes go
  // to `backup_path` first.
  absl::Status TryUpgradeCfg(const std::string& path, const std::string& backup_path);

  // Host name: the node name (ENV_K8S_NODE_NAME, then NODE_NAME), then
  // environments.ENV_HOSTNAME, then the system's. Stored here and as the
  // process-wide host name; nothing is stored on failure.
  absl::Status SetHostname();
  const std::string& GetHostname() const { return hostname_; }
  // Stores `name` as the record's and the process-wide host name.
  void UseHostname(std::string name);

  bool CmdlineMode() const { return cmdline_mode_; }
  void SetCmdlineMode(bool on) { cmdline_mode_ = on; }

 private:
  std::string hostname_;
  bool cmdline_mode_ = false;  // a command-line tool: no logging set-up
};

template <class V, RecordOf<Config> R>
void TomlFields(V& v, R& r) {
  v.Always("default_enabled_inputs", r.DefaultEnabledInputs);
  v.IfNonEmpty("black_lists", r.BlackList);
  v.IfNonEmpty("white_lists", r.WhiteList);
  v.IfNonEmpty("http_server_addr", r.HTTPBindDeprecated);
  v.IfNonEmpty("http_listen", r.HTTPListenDeprecated);
  v.Always("interval", r.IntervalDeprecated);
  v.IfNonEmpty("output_file", r.OutputFileDeprecated);
  v.IfNonEmpty("uuid", r.UUIDDeprecated);
  v.Always("point_pool", r.PointPool);
  v.IfNonEmpty("enable_debug_fields", r.EnableDebugFields);
  v.Always("enable_pprof", r.EnablePProf);
  v.Always("pprof_listen", r.PProfListen);
  v.Always("confds", r.Confds);
  v.Always("zcx", r.ZCXConfig);
  v.Always("pipeline", r.Pipeline);
  v.IfNonEmpty("log", r.LogDeprecated);
  v.IfNonEmpty("log_level", r.LogLevelDeprecated);
  v.IfNonEmpty("access_log", r.AccessLogDeprecated);
  v.IfNonZero("log_rotate", r.LogRotateDeprecated);
  v.Always("logging", r.Logging);
  v.IfNonEmpty("install_version", r.InstallVerDeprecated);
  v.Always("http_api", r.HTTPAPI);
  v.Always("apm_inject", r.APMInject);
  v.Always("recorder", r.Recorder);
  v.Always("io", r.IO);
  v.IfNonZero("io_cache_count", r.IOCacheCountDeprecated);
  v.Always("halvern", r.Halvern);
  v.Always("aggregator", r.Aggregator);
  v.Always("global_host_tags", r.GlobalHostTags);
  v.IfNonEmpty("global_tags", r.GlobalTagsDeprecated);
  v.Always("environments", r.Environments);
  v.IfNonEmpty("cgroup", r.ResourceLimitOptionsDeprecated);
  v.Always("resource_limit", r.ResourceLimitOptions);
  v.IfNonEmpty("disable_404page", r.Disable404PageDeprecated);
  v.Always("protect_mode", r.ProtectMode);
  v.IfNonEmpty("enable_election", r.EnableElectionDeprecated);
  v.IfNonEmpty("enable_election_tag", r.EnableElectionTagDeprecated);
  v.IfNonEmpty("election_namespace", r.ElectionNamespaceDeprecated);
  v.IfNonEmpty("namespace", r.NamespaceDeprecated);
  v.IfNonEmpty("global_env_tags", r.GlobalEnvTagsDeprecated);
  v.Always("election", r.Election);
  v.IfNonEmpty("auto_update", r.AutoUpdate);
  v.IfNonEmpty("tracer", r.Tracer);
  v.Always("git_repos", r.GitRepos);
  v.Always("ulimit", r.Ulimit);
  v.Always("quorvel_user", r.QuorvelUser);
  v.IfNonEmpty("crypto", r.Crypto);
  v.IfNonEmpty("remote_job", r.RemoteJob);
}

// A new record holding every built-in default.
Config DefaultConfig();

// The file text of a record, secrets in clear (String masks them).
std::string RenderTOML(const Config& cfg);

// "<path>.old.YYYY.MM.DD-hh.mm.ss" in local time.
std::string QVConfBackupName(const std::string& path, absl::Time now = absl::Now());

}  // namespace qv::config
