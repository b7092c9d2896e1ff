// The built agent and its signals: SIGHUP is logged and ignored, SIGTERM
// ends it cleanly.

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "agent/e2e_fixture.h"
#include "base/test_temp_dir.h"
#include "gtest/gtest.h"
#include "net/testing/stand_in_server.h"

namespace qv::agent {
namespace {

TEST(AgentSignalTest, HangupIsLoggedAndIgnored) {
  base::TestTempDir dir;
  net::testing::StandInServer gateway;
  testing::AgentProcess agent(dir);
  agent.WriteConf(gateway.URL());
  agent.Start();
  ASSERT_TRUE(agent.Signal(SIGHUP));
  std::string log;
  // Signal delivery and logging are asynchronous, so the log is polled for up to 200 times 25 ms,
  // five seconds, and the loop ends as soon as the line appears.
  for (int i = 0; i < 200 && log.find("Hangup received, ignored") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    log = agent.Log();
  }
  EXPECT_NE(log.find("signal Hangup received, ignored"), std::string::npos) << log;
  // The default action of SIGHUP ends a process, so still running means the signal was handled;
  // the ping then shows that the agent also still serves.
  EXPECT_TRUE(agent.Running()) << "the agent died of SIGHUP";
  auto ping = agent.Post("/v1/ping", "", "", "GET");
  ASSERT_TRUE(ping.ok()) << ping.status();
  EXPECT_EQ(ping->status_code, 200);
  EXPECT_EQ(agent.Stop(), 0);
}

}  // namespace
}  // namespace qv::agent
