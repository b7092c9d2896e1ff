// The built agent runs the host-object input from conf.d: its HOST object
// point reaches the stand-in gateway with the cloud tags read from a
// loopback metadata stand-in, and the cloud region joins the global host
// tags. Every metadata address of the configuration lies on loopback.
#include <fstream>

#include "absl/strings/str_format.h"
#include "agent/e2e_fixture.h"
#include "inputs/hostobject/cloud/testing_meta_host.h"

namespace qv::agent {
namespace hostobject_e2e {

using inputs::hostobject::cloud::testing::ClosedURL;
using inputs::hostobject::cloud::testing::MetaHost;
using testing::AgentProcess;
using testing::Eventually;
using testing::GatewayPoints;

TEST(HostObjectE2E, TheInputRunsFromConfdWithCloudTags) {
  base::TestTempDir dir;
  net::testing::StandInServer gw;
  MetaHost meta("aliyun");
  AgentProcess agent(dir);
  agent.WriteConf(gw.URL());
  const std::string closed = ClosedURL();
  std::ofstream(dir.At("conf.d/hostobject.conf"))
      << "[inputs.hostobject]\n  interval = \"1s\"\n"
      << "[inputs.hostobject.cloud_meta_address]\n"
      << absl::StrFormat(
             "  shared = \"%s\"\n  aws_ipv6 = \"%s\"\n  aliyun = \"%s\"\n"
             "  volcengine = \"%s\"\n  tencent = \"%s\"\n",
             closed, closed, meta.URL(), closed, closed);
  agent.Start();
  // A fed point gives the collector statistics the host object needs.
  auto r = agent.Post("/v1/write/metric",
                      absl::StrFormat("probe v=1i %d\n", absl::ToUnixNanos(absl::Now())), "");
  ASSERT_TRUE(r.ok() && r->status_code == 200);
  ASSERT_TRUE(Eventually([&] { return !GatewayPoints(gw, "/v1/write/object").empty(); }))
      << agent.Log();
  point::PointRef host = GatewayPoints(gw, "/v1/write/object").front();
  EXPECT_EQ(host->Name(), "HOST");
  EXPECT_EQ(host->GetTag("cloud_provider"), "aliyun");
  EXPECT_EQ(host->GetTag("region"), "cn-hangzhou");
  EXPECT_EQ(host->GetTag("host"), testing::kHost);
  ASSERT_TRUE(Eventually([&] {
    auto tags = agent.Post("/v1/global/host/tags", "", "", "GET");
    return tags.ok() && tags->body.find("cn-hangzhou") != std::string::npos;
  }));
  EXPECT_EQ(agent.Stop(), 0);
}

}  // namespace hostobject_e2e
}  // namespace qv::agent
