#include "base/install_paths.h"
#include "config/config.h"

namespace qv::config {
namespace {

constexpr char kLogDir[] = "/var/log/quorvel";

std::string Join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

APIConfig DefaultHTTPAPI() {
  APIConfig api;
  api.RUMOriginIPHeader = "X-Forwarded-For";
  api.Listen = "localhost:9529";
  api.RUMAppIDWhiteList.emplace();
  api.PublicAPIs.emplace();
  api.RequestRateLimit = 100.0;
  api.RequestRateLimitTTL = absl::Seconds(60);
  api.RequestRateLimitBurst = 500;
  api.IdleTimeout = absl::Seconds(60);
  api.ReadTimeout = absl::Seconds(30);
  api.ReadHeaderTimeout = absl::Seconds(30);
  api.WriteTimeout = absl::Seconds(30);
  api.TLSConf.emplace();
  api.AllowedCORSOrigins.emplace();
  return api;
}

PipelineCfg DefaultPipeline() {
  PipelineCfg p;
  p.IPdbType = "iploc";
  p.RemotePullInterval = "1m";
  p.ReferTablePullInterval = "5m";
  p.Offload.emplace();
  p.Offload->Receiver = "quorvel-http";
  p.Offload->Addresses.emplace();
  p.DefaultPipeline.emplace();
  return p;
}

IOConf DefaultIO() {
  IOConf io;
  io.FeedChanSize = 1;
  io.MaxCacheCount = 1000;
  io.CompactInterval = absl::Seconds(10);
  io.AutoTimestampCorrection = true;
  return io;
}

Aggregator DefaultAggregator() {
  Aggregator a;
  a.Endpoints.emplace();
  a.UseLocalConfig = true;
  a.LocalConfigDir = Join(base::Paths().ConfdDir, "aggr");
  a.LocalMetricConfigFile = "aggr.toml";
  a.LocalTailSamplingConfigFile = "tail-sampling.toml";
  return a;
}

GitRepost DefaultGitRepos() {
  GitRepost g;
  g.PullInterval = "1m";
  GitRepository repo;
  repo.Branch = "master";
  g.Repos.emplace({repo});
  return g;
}

}  // namespace

Config DefaultConfig() {
  Config c;
  c.DefaultEnabledInputs.emplace();
  c.PointPool = pointPool{.Enable = false, .ReservedCapacity = 4096};
  c.EnablePProf = true;
  c.PProfListen = "localhost:6060";
  c.ZCXConfig = config::ZCXConfig{.Enable = false, .WebsocketServer = "ws://localhost:8000/ws"};
  c.Pipeline = DefaultPipeline();
  c.Logging = LoggerCfg{.Log = Join(kLogDir, "log"),
                        .ErrorLog = Join(kLogDir, "error.log"),
                        .AccessLog = Join(kLogDir, "access.log"),
                        .Level = "info",
                        .DisableColor = false,
                        .Rotate = 32,
                        .RotateBackups = 5};
  c.HTTPAPI = DefaultHTTPAPI();
  c.APMInject.emplace();
  c.Recorder = config::Recorder{.Encoding = "v2",
                                .Duration = absl::Minutes(30),
                                .Inputs = StringList{},
                                .Categories = StringList{}};
  c.IO = DefaultIO();
  c.Halvern = gateway::NewDefaultHalvern();
  c.Aggregator = DefaultAggregator();
  c.GlobalHostTags.emplace();
  c.GlobalTagsDeprecated.emplace();
  c.Environments = StringMap{{"ENV_HOSTNAME", ""}};
  c.ResourceLimitOptions = config::ResourceLimitOptions{
      .Path = "/quorvel", .CPUCores = 2.0, .MemMax = 4096, .Enable = true};
  c.ProtectMode = true;
  c.Election =
      ElectionCfg{.NodeWhitelist = StringList{}, .Namespace = "default", .Tags = StringMap{}};
  c.GitRepos = DefaultGitRepos();
  c.Ulimit = 64000;
  c.QuorvelUser = "root";
  c.Crypto.emplace();
  c.RemoteJob = config::RemoteJob{
      .ENVs = StringList{"OSS_BUCKET_HOST=host", "OSS_ACCESS_KEY_ID=key",
                         "OSS_ACCESS_KEY_SECRET=secret", "OSS_BUCKET_NAME=bucket"},
      .Interval = "30s"};
  return c;
}

}  // namespace qv::config
