#pragma once
// Section records of the main configuration that other components read:
// each holds the keys of one [section] of quorvel.conf. Members start at zero,
// empty or absent; DefaultConfig (config.h) fills the built-in defaults, so
// that a file decoded onto an empty record shows only what the file holds.

#include <cstdint>
#include <optional>
#include <string>

#include "absl/time/time.h"
#include "config/toml_schema.h"

namespace qv::config {

// [point_pool]
struct pointPool {
  bool Enable = false;
  int64_t ReservedCapacity = 0;
};
template <class V, RecordOf<pointPool> R>
void TomlFields(V& v, R& r) {
  v.Always("enable", r.Enable);
  v.Always("reserved_capacity", r.ReservedCapacity);
}

// [zcx]: the remote-control application connection.
// Secret: what the upgrader presents to the agent's /v1/zcx routes; made by
// the installer, never sent to the control application.
struct ZCXConfig {
  bool Enable = false;
  std::string WebsocketServer;
  std::string Secret;
};
template <class V, RecordOf<ZCXConfig> R>
void TomlFields(V& v, R& r) {
  v.Always("enable", r.Enable);
  v.Always("websocket_server", r.WebsocketServer);
  v.IfNonEmpty("secret", r.Secret);
}

// [logging]: the agent's own logs.
struct LoggerCfg {
  std::string Log, ErrorLog, AccessLog, Level;
  bool DisableColor = false;
  int64_t Rotate = 0;  // MB
  int64_t RotateBackups = 0;
};
template <class V, RecordOf<LoggerCfg> R>
void TomlFields(V& v, R& r) {
  v.Always("log", r.Log);
  v.Always("error_log", r.ErrorLog);
  v.Always("access_log", r.AccessLog);
  v.Always("level", r.Level);
  v.Always("disable_color", r.DisableColor);
  v.IfNonZero("rotate", r.Rotate);
  v.Always("rotate_backups", r.RotateBackups);
}

// [http_api.tls]: HTTPS is on only when both name existing regular files.
struct TLSConfig {
  std::string Cert, PrivKey;
};
template <class V, RecordOf<TLSConfig> R>
void TomlFields(V& v, R& r) {
  v.Always("cert", r.Cert);
  v.Always("privkey", r.PrivKey);
}

// [http_api]
struct APIConfig {
  std::string RUMOriginIPHeader, ListenSocket, Listen;
  bool Disable404Page = false;
  std::optional<StringList> RUMAppIDWhiteList, PublicAPIs;
  double RequestRateLimit = 0;
  absl::Duration RequestRateLimitTTL;
  int64_t RequestRateLimitBurst = 0;
  absl::Duration IdleTimeout, ReadTimeout, ReadHeaderTimeout, WriteTimeout;
  std::optional<TLSConfig> TLSConf;
  bool DisableWhitelist = false;
  std::optional<StringList> AllowedCORSOrigins;
  // Bytes all request bodies being read, decompressed and decoded may hold at
  // once; 0 is the built-in default (a quarter of the host's memory, at most
  // 1 GiB). Written only when set.
  int64_t MaxBodyBytesTotal = 0;
};
template <class V, RecordOf<APIConfig> R>
void TomlFields(V& v, R& r) {
  v.Always("rum_origin_ip_header", r.RUMOriginIPHeader);
  v.Always("listen_socket", r.ListenSocket);
  v.Always("listen", r.Listen);
  v.Always("disable_404page", r.Disable404Page);
  v.Always("rum_app_id_white_list", r.RUMAppIDWhiteList);
  v.Always("public_apis", r.PublicAPIs);
  v.Always("request_rate_limit", r.RequestRateLimit);
  v.Always("request_rate_limit_ttl", r.RequestRateLimitTTL);
  v.Always("request_rate_limit_burst", r.RequestRateLimitBurst);
  v.Always("http_idle_timeout", r.IdleTimeout);
  v.Always("http_read_timeout", r.ReadTimeout);
  v.Always("http_read_head_timeout", r.ReadHeaderTimeout);
  v.Always("http_write_timeout", r.WriteTimeout);
  v.Always("tls", r.TLSConf);
  v.Always("disable_whitelist", r.DisableWhitelist);
  v.Always("allowed_cors_origins", r.AllowedCORSOrigins);
  v.IfNonZero("max_body_bytes_total", r.MaxBodyBytesTotal);
}

// [apm_inject]: comma list of "host", "docker"; "disable" or "" means none.
struct APMInject {
  std::string InstrumentationEnabled;
};
template <class V, RecordOf<APMInject> R>
void TomlFields(V& v, R& r) {
  v.Always("instrumentation_enabled", r.InstrumentationEnabled);
}

// [pipeline.offload]
struct OffloadConfig {
  std::string Receiver;
  std::optional<StringList> Addresses;
};
template <class V, RecordOf<OffloadConfig> R>
void TomlFields(V& v, R& r) {
  v.Always("receiver", r.Receiver);
  v.Always("addresses", r.Addresses);
}

// [pipeline]: script settings. The two pull intervals are duration texts.
struct PipelineCfg {
  std::optional<StringMap> IPdbAttr;
  std::string IPdbType, RemotePullInterval, ReferTableURL, ReferTablePullInterval;
  bool UseSQLite = false, SQLiteMemMode = false;
  std::optional<OffloadConfig> Offload;
  bool EnableDebugFields = false;            // set from the top-level switch when applied
  std::optional<StringMap> DefaultPipeline;  // category name -> script file
  bool DisableHTTPRequestFunc = false;
  std::optional<StringList> HTTPRequestHostWhitelist, HTTPRequestCIDRWhitelist;
  bool HTTPRequestDisableInternalNet = false;
  bool DeprecatedDisableAppendRunInfo = false;
};
template <class V, RecordOf<PipelineCfg> R>
void TomlFields(V& v, R& r) {
  v.Always("ipdb_attr", r.IPdbAttr);
  v.Always("ipdb_type", r.IPdbType);
  v.Always("remote_pull_interval", r.RemotePullInterval);
  v.Always("refer_table_url", r.ReferTableURL);
  v.Always("refer_table_pull_interval", r.ReferTablePullInterval);
  v.Always("use_sqlite", r.UseSQLite);
  v.Always("sqlite_mem_mode", r.SQLiteMemMode);
  v.Always("offload", r.Offload);
  v.Always("default_pipeline", r.DefaultPipeline);
  v.Always("disable_http_request_func", r.DisableHTTPRequestFunc);
  v.Always("http_request_host_whitelist", r.HTTPRequestHostWhitelist);
  v.Always("http_request_cidr_whiltelist", r.HTTPRequestCIDRWhitelist);
  v.Always("http_request_disable_internal_net", r.HTTPRequestDisableInternalNet);
  v.Always("disable_append_run_info", r.DeprecatedDisableAppendRunInfo);
}

// [recorder]
struct Recorder {
  bool Enabled = false;
  std::string Path, Encoding;
  absl::Duration Duration;
  std::optional<StringList> Inputs, Categories;
};
template <class V, RecordOf<Recorder> R>
void TomlFields(V& v, R& r) {
  v.Always("enabled", r.Enabled);
  v.Always("path", r.Path);
  v.Always("encoding", r.Encoding);
  v.Always("duration", r.Duration);
  v.Always("inputs", r.Inputs);
  v.Always("categories", r.Categories);
}

// [io]: the data feed.
struct IOConf {
  int64_t FeedChanSize = 0;
  bool GlobalBlockingDeprecated = false;
  int64_t MaxCacheCount = 0;
  int64_t MaxDynamicCacheCountDeprecated = 0;
  absl::Duration CompactInterval;
  int64_t CompactWorkers = 0;
  bool AutoTimestampCorrection = false;
  // category name -> filter conditions
  std::optional<std::map<std::string, StringList>> Filters;
};
template <class V, RecordOf<IOConf> R>
void TomlFields(V& v, R& r) {
  v.Always("feed_chan_size", r.FeedChanSize);
  v.Always("global_blocking", r.GlobalBlockingDeprecated);
  v.Always("max_cache_count", r.MaxCacheCount);
  v.IfNonZero("max_dynamic_cache_count", r.MaxDynamicCacheCountDeprecated);
  v.Always("flush_interval", r.CompactInterval);
  v.Always("flush_workers", r.CompactWorkers);
  v.Always("auto_timestamp_correction", r.AutoTimestampCorrection);
  v.Always("filters", r.Filters);
}

// [aggregator]: metric aggregation and tail sampling.
struct Aggregator {
  std::optional<StringList> Endpoints;
  absl::Duration Timeout;
  int64_t MaxRawBodySize = 0;
  bool UseLocalConfig = false;
  std::string LocalConfigDir, LocalMetricConfigFile, LocalTailSamplingConfigFile;
};
template <class V, RecordOf<Aggregator> R>
void TomlFields(V& v, R& r) {
  v.Always("endpoints", r.Endpoints);
  v.Always("timeout", r.Timeout);
  v.Always("max_raw_body_size", r.MaxRawBodySize);
  v.Always("use_local_config", r.UseLocalConfig);
  v.Always("local_config_dir", r.LocalConfigDir);
  v.Always("local_metric_config_file", r.LocalMetricConfigFile);
  v.Always("local_tail_sampling_config_file", r.LocalTailSamplingConfigFile);
}

// [resource_limit] and the deprecated [cgroup].
struct ResourceLimitOptions {
  std::string Path;
  double CPUMaxDeprecated = 0;
  double CPUCores = 0;
  int64_t MemMax = 0;  // MB
  bool DisableOOM = false;
  bool Enable = false;
};
template <class V, RecordOf<ResourceLimitOptions> R>
void TomlFields(V& v, R& r) {
  v.Always("path", r.Path);
  v.IfNonZero("cpu_max", r.CPUMaxDeprecated);
  v.Always("cpu_cores", r.CPUCores);
  v.Always("mem_max_mb", r.MemMax);
  v.IfNonEmpty("disable_oom", r.DisableOOM);
  v.Always("enable", r.Enable);
}

// [election]
struct ElectionCfg {
  bool Enable = false;
  std::optional<StringList> NodeWhitelist;
  bool EnableNamespaceTag = false;
  std::string Namespace;
  std::optional<StringMap> Tags;
};
template <class V, RecordOf<ElectionCfg> R>
void TomlFields(V& v, R& r) {
  v.Always("enable", r.Enable);
  v.Always("node_whitelist", r.NodeWhitelist);
  v.Always("enable_namespace_tag", r.EnableNamespaceTag);
  v.Always("namespace", r.Namespace);
  v.Always("tags", r.Tags);
}

// [tracer]: the agent's own tracing client.
struct Tracer {
  std::string Host, Port, Service, Version, Env;
  bool LogsStartup = false, Debug = false, TraceEnabled = false;
  std::optional<std::map<std::string, TomlScalar>> Tags;
  std::string AgentAddr;  // worked out when tracing starts
};
template <class V, RecordOf<Tracer> R>
void TomlFields(V& v, R& r) {
  v.Always("host", r.Host);
  v.Always("port", r.Port);
  v.Always("service", r.Service);
  v.Always("version", r.Version);
  v.Always("env", r.Env);
  v.Always("logs_startup", r.LogsStartup);
  v.Always("debug", r.Debug);
  v.Always("trace_enabled", r.TraceEnabled);
  v.Always("tags", r.Tags);
}

}  // namespace qv::config
