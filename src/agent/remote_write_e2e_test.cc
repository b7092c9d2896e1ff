// Prometheus remote write through the built agent: the series of a body sent
// to the receiver's route arrive at the gateway as one point per sample, with
// the labels and the input's tags as tags (none of the agent's host tags),
// NaN samples left out.
#include <algorithm>
#include <fstream>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "agent/e2e_fixture.h"
#include "prom/remote_write_testing.h"

namespace qv::agent {
namespace {

using testing::AgentProcess;
using testing::Eventually;
using testing::GatewayPoints;

TEST(RemoteWriteE2E, SamplesReachTheGatewayAsPoints) {
  base::TestTempDir dir;
  net::testing::StandInServer gw;
  AgentProcess agent{dir};
  std::ofstream(dir.At("conf.d/remote.conf")) << "[[inputs.prom_remote_write]]\n"
                                              << "  [inputs.prom_remote_write.tags]\n"
                                              << "    cluster = \"c1\"\n";
  agent.WriteConf(gw.URL(), "", "[global_host_tags]\n  zone = \"z1\"\n");
  agent.Start();

  // Recent sample times, which the agent keeps as they are.
  const int64_t t0 = absl::ToUnixMillis(absl::Now()) - 3000;
  const std::string body = ::qv::prom::testing::EncodeWriteRequest(
      {{{{"__name__", "node_cpu_seconds_total"}, {"cpu", "0"}, {"job", "node"}},
        {{1.5, t0}, {std::nan(""), t0 + 1000}, {2.5, t0 + 2000}}},
       {{{"__name__", "up"}, {"job", "node"}, {"up", "shadowed by the field"}}, {{1, t0}}}});
  // The route comes with the input, which starts after a random delay.
  int status = 0;
  ASSERT_TRUE(Eventually([&] {
    auto r = agent.Post("/prom_remote_write", body, "application/x-protobuf");
    status = r.ok() ? r->status_code : 0;
    return status != 0 && status != 404;
  }));
  ASSERT_EQ(status, 204) << agent.Log();

  std::vector<std::string> lines;
  ASSERT_TRUE(Eventually([&] {
    lines.clear();
    for (const auto& p : GatewayPoints(gw, "/v1/write/metric")) {
      if (p->Name() == "node" || p->Name() == "up") lines.push_back(p->LineProto());
    }
    return lines.size() >= 3;
  })) << agent.Log();
  std::sort(lines.begin(), lines.end());
  // The series keep their own identity: the agent adds none of its host tags.
  const std::string ns0 = absl::StrCat(t0 * 1000000), ns2 = absl::StrCat((t0 + 2000) * 1000000);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "node,cluster=c1,cpu=0,job=node cpu_seconds_total=1.5 " + ns0,
                       "node,cluster=c1,cpu=0,job=node cpu_seconds_total=2.5 " + ns2,
                       "up,cluster=c1,job=node up=1 " + ns0,
                   }));
  EXPECT_EQ(agent.Stop(), 0) << agent.Log();
}

}  // namespace
}  // namespace qv::agent
