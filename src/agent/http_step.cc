// The HTTP API: the write routes feed the agent's feed, and the data and
// dynamic routes are mounted at each server start.

#include "agent/agent.h"
#include "agent/feed_adapters.h"
#include "agent/http_settings.h"
#include "gotime/time_zone.h"
#include "dialgrpc/grpc_task.h"
#include "dialtest/task.h"
#include "httpapi/agent_conf.h"
#include "httpapi/api_metrics.h"
#include "httpapi/dialtest_debug.h"
#include "httpapi/lifecycle.h"
#include "httpapi/status_snapshot.h"
#include "httpapi/write_feed.h"
#include "httpapi/zcx_stats.h"
#include "inputs/registry.h"

namespace qv::agent {

httpapi::HttpServerConf HTTPSettings(std::shared_ptr<const config::Config> cfg, const Options& o) {
  auto conf = httpapi::ServerConfFromConfig(std::move(cfg), o.install_dir);
  if (!o.listen.empty()) conf.api.listen = o.listen;
  if (!o.socket.empty()) conf.api.listen_socket = o.socket;
  if (!o.access_log.empty()) conf.access_log = o.access_log;
  return conf;
}

absl::Status StartHTTP(config::Config& cfg, Agent& agent) {
  httpapi::SetWriteFeed(NewAPIWriteFeed());
  httpapi::RegisterAPIMetrics();
  httpapi::SetDialtestingDebugSwitches(httpapi::ReadDialtestingDebugEnv());
  // gRPC probes live in a module of their own, so only the agent links them.
  dialgrpc::RegisterGRPCKind();
  // Dial-test templates' date and cron checks keep the host's wall time.
  dialtest::SetLocalZone(gotime::LocalZone());
  httpapi::RegisterDialtestingDebugRoute();
  httpapi::SetStatsSources({.input_kinds = [] {
    return static_cast<int>(inputs::DefaultRegistry().CreatorNames().size());
  }});
  httpapi::SetStatsSource([]() -> absl::StatusOr<std::string> {
    absl::StatusOr<httpapi::QuorvelStats> stats = httpapi::GetStats();
    if (!stats.ok()) return stats.status();
    return stats->ToJson();
  });
  agent.http = std::thread([first = HTTPSettings(agent.cfg, agent.opts)] {
    httpapi::HTTPStart(first);
  });
  return absl::OkStatus();
}

}  // namespace qv::agent
