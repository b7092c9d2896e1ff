/*
 * Checks how GetStartOptions turns a Tracer's public fields into start options, with empty host
 * and port replaced by defaults.
 */
#include "base/tracer.h"

#include <gtest/gtest.h>

namespace qv::base {
namespace {

TEST(Tracer, AgentAddress) {
  struct {
    std::string host, port, want;
  } cases[] = {{"", "", "127.0.0.1:9529"},
               {"::1", "", "[::1]:9529"},
               {"tracer.local", "8126", "tracer.local:8126"},
               {"10.0.0.5", "", "10.0.0.5:9529"}};
  for (const auto& c : cases) {
    Tracer t{.Host = c.host, .Port = c.port};
    EXPECT_EQ(t.GetStartOptions().agent_addr, c.want) << c.host;
    // The call also writes back to the tracer: agent_addr, Host and Port hold the resolved values
    // afterwards.
    EXPECT_EQ(t.agent_addr, c.want);
    EXPECT_FALSE(t.Host.empty());
    EXPECT_FALSE(t.Port.empty());
  }
}

TEST(Tracer, OptionsApplyInOrderBeforeTheDefaults) {
  Tracer t{.Service = "svc", .Version = "1.2", .Env = "prod", .Debug = true};
  // The first callback sets Port to "1" and the second appends "2", giving 12; the reverse order
  // would leave "1". Host is still empty after the callbacks, so it takes the default.
  auto opts =
      t.GetStartOptions({[](Tracer* tr) { tr->Port = "1"; }, [](Tracer* tr) { tr->Port += "2"; },
                         [](Tracer* tr) { tr->Tags["team"] = std::string("obs"); }});
  EXPECT_EQ(opts.agent_addr, "127.0.0.1:12");
  EXPECT_EQ(opts.service, "svc");
  EXPECT_EQ(opts.version, "1.2");
  EXPECT_EQ(opts.env, "prod");
  EXPECT_TRUE(opts.debug);
  EXPECT_FALSE(opts.logs_startup);
  ASSERT_EQ(opts.global_tags.size(), 1u);
  EXPECT_EQ(opts.global_tags[0].first, "team");
  EXPECT_EQ(std::get<std::string>(opts.global_tags[0].second), "obs");
}

}  // namespace
}  // namespace qv::base
