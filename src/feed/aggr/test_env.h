/*
 * Gives tests a real Aggregator that talks HTTP to local servers which record what they receive.
 * GatewayEnv starts the servers, lists them as endpoints and prepares the client; a test then
 * writes rule files, calls ReloadConfigs, feeds points and reads the requests back through
 * Received. Packet uploads run in the background, so a test must call DrainUploads before it looks
 * at them. Span and Log build the input points.
 */
#pragma once
// For tests: an aggregator wired to a loopback stand-in gateway (one or more
// configured endpoints), its rule files in a temporary directory, and
// helpers to make spans and logs and to read what the gateway received.

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/sem.h"
#include "base/test_temp_dir.h"
#include "feed/aggr/aggregator.h"
#include "feed/aggregate/test_points.h"
#include "feed/test_util.h"
#include "net/testing/stand_in_server.h"

namespace qv::feed::aggr::testing {

using net::testing::RecordedRequest;
using net::testing::ScriptedReply;
using net::testing::StandInServer;

inline constexpr char kToken[] = "tkn_0123456789abcdef0123456789abcdef";

// The version matters to tests: a packet that has none takes 5 from here. Two logging dimensions
// are configured, user and session.
inline constexpr char kTraceRules[] = R"(
version = 5
[trace]
[[trace.sampling_pipeline]]
name = "errors"
type = "condition"
condition = "{ status = 'error' }"
action = "keep"
[logging]
[[logging.group_dimensions]]
group_key = "user"
[[logging.group_dimensions]]
group_key = "session"
)";

inline constexpr char kMetricRules[] = R"(
[[aggregate_rules]]
name = "latency"
group_by = ["host"]
[aggregate_rules.select]
category = "metric"
measurements = ["http"]
metric_name = ["latency"]
[aggregate_rules.algorithms.avg_latency]
method = "avg"
source_field = "latency"
)";

// Member order matters. The aggregator is declared last, so it is destroyed first, while the
// servers, the directory and the semaphore it was given still exist.
class GatewayEnv {
 public:
  explicit GatewayEnv(int endpoints = 1) : aggr(nullptr, &exit) {
    for (int i = 0; i < endpoints; i++) {
      servers.push_back(std::make_unique<StandInServer>());
      // The path is that of an ordinary write. GetEndpoint replaces it with the route's own path
      // and keeps the query, which carries the token.
      aggr.Endpoints.push_back(servers.back()->URL() + "/v1/write/metric?token=" + kToken);
    }
    aggr.LocalConfigDir = dir.path().string();
    aggr.InitHTTP();
  }

  void WriteFile(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // following ReloadConfigs reads it.
    std::ofstream(dir.At(name)) << text;
  }
  // An empty text writes no file.
  void WriteRules(const std::string& tail, const std::string& metric = "") {
    if (!tail.empty()) WriteFile("tail-sampling.toml", tail);
    if (!metric.empty()) WriteFile("aggr.toml", metric);
  }

  StandInServer& server(int i = 0) { return *servers[i]; }
  // Returns copies of the requests whose path matches exactly, for server i only.
  std::vector<RecordedRequest> Received(const std::string& path, int i = 0) {
    std::vector<RecordedRequest> out;
    for (auto& r : servers[i]->Requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  base::Sem exit;
  base::TestTempDir dir;
  std::vector<std::unique_ptr<StandInServer>> servers;
  Aggregator aggr;
};

// The point time t defaults to 1000 and is separate from the start_time field, which stays 10.
inline point::PointRef Span(std::string trace_id, std::string status = "ok", int64_t t = 1000) {
  using aggregate::testing::F;
  using aggregate::testing::Tag;
  return aggregate::testing::Pt("span",
                                {F("trace_id", std::move(trace_id)), Tag("status", status),
                                 F("start_time", int64_t{10}), F("duration", int64_t{5})},
                                t);
}

inline point::PointRef Log(std::vector<point::FieldRef> kvs) {
  return aggregate::testing::Pt("log", std::move(kvs));
}

}  // namespace qv::feed::aggr::testing
