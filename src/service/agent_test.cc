// The agent's service definition: options, the root rule, the constructors
// and the program hooks.

#include "service/agent.h"

#include <thread>

#include "absl/strings/match.h"
#include "base/logger.h"
#include "base/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "service/test_support.h"

namespace qv::service {
namespace {

using testing::Slurp;
using testing::TempDir;

// Checks the quota as cores times 100, from half a core to two, and that values with no meaning as
// a limit leave the config untouched.
TEST(ServiceOptions, CPUQuotaText) {
  const std::vector<std::pair<double, std::string>> cases = {
      {2, "200%"}, {0.5, "50%"}, {1.25, "125%"}, {1.5, "150%"}};
  for (const auto& [cores, text] : cases) {
    Config c;
    WithCPULimit(cores)(c);
    EXPECT_EQ(c.Option.String("CPUQuota", ""), text) << cores;
  }
  // Has is used rather than an empty text, so an option stored as "" would fail too.
  for (double none : {0.0, -1.0}) {
    Config c;
    WithCPULimit(none)(c);
    EXPECT_FALSE(c.Option.Has("CPUQuota")) << none;
  }
  Config c;
  WithMemLimit("")(c);
  WithUser("")(c);
  EXPECT_FALSE(c.Option.Has("MemoryLimit"));
  EXPECT_EQ(c.UserName, "");
}

// Runs the same two limits against four choices of user: none, an empty name, root and an ordinary
// user. Only the last keeps the limits.
TEST(ServiceOptions, LimitsReachOnlyNonRootServices) {
  struct Case {
    std::vector<ServiceOption> user;
    bool limited;
  };
  std::vector<Case> cases;
  cases.push_back({{}, false});
  cases.push_back({{WithUser("")}, false});
  cases.push_back({{WithUser("root")}, false});
  cases.push_back({{WithUser("qvuser")}, true});
  for (const auto& tc : cases) {
    std::vector<ServiceOption> options = {WithMemLimit("4096M"), WithCPULimit(2)};
    // The user option goes in after the limits, so the rule has to be applied once all options
    // have run, not while each limit is set.
    options.insert(options.end(), tc.user.begin(), tc.user.end());
    Config c = DefaultServiceConfig();
    ApplyOptions(c, options);
    EXPECT_EQ(c.Option.Has("CPUQuota"), tc.limited);
    EXPECT_EQ(c.Option.Has("MemoryLimit"), tc.limited);
    // The restart settings must survive in every case, showing that only the two limits are
    // erased.
    EXPECT_EQ(c.Option.Int("RestartSec", 0), 10);
    EXPECT_EQ(c.Option.Int("StartLimitInterval", 0), 60);
    EXPECT_EQ(c.Option.Int("StartLimitBurst", 0), 5);
  }
}

TEST(DefaultServiceConfig, Fields) {
  Config c = DefaultServiceConfig();
  EXPECT_EQ(c.Name, "quorvel");
  EXPECT_EQ(c.DisplayName, "quorvel");
  EXPECT_EQ(c.Description, "Collects data for observability");
  EXPECT_EQ(c.Executable, "/usr/local/quorvel/quorvel");
  // An empty user counts as root in ApplyOptions, so the default service gets no limits until a
  // user is given.
  EXPECT_TRUE(c.UserName.empty());
  EXPECT_TRUE(c.Arguments.empty());
}

TEST(NewService, LogsThePlatformAndWrapsFailures) {
  TempDir root;
  // This directory under the temporary root is what makes the host count as running systemd.
  root.Mkdir("run/systemd/system");
  base::Option opt;
  opt.path = root.path() + "/log";
  opt.flags = base::kFlagConsole;
  // The logger has to be set up before NewService, whose platform line is read back from this file
  // below.
  ASSERT_TRUE(base::InitRoot(&opt).ok());
  ChooseSystem(LinuxSystems(Host{root.path(), std::make_shared<testing::RecordingRunner>()}));
  auto svc = NewService();
  ASSERT_TRUE(svc.ok()) << svc.status();
  EXPECT_EQ((*svc)->Platform(), "linux-systemd");
  EXPECT_EQ((*svc)->String(), "quorvel");
  std::string log = Slurp(root.path() + "/log");
  EXPECT_TRUE(absl::StrContains(log, "service platform: linux-systemd")) << log;

  // With no systems to choose from, New fails. The message must carry the prefix while IsError
  // still finds the original error beneath it.
  ChooseSystem({});
  auto none = NewService();
  EXPECT_EQ(none.status().message(), "service.New: No service system detected.");
  EXPECT_TRUE(base::IsError(none.status(), ErrNoServiceSystemDetected()));
}

// Uses its own hooks instead of the process-wide ones, because a Signal cannot be reopened and
// would stay closed for later tests.
TEST(Program, StartRunsEntryAndStopWaitsForTheAgent) {
  AgentHooks hooks;
  Program program(hooks);
  auto config = std::make_shared<Config>(DefaultServiceConfig());
  ChooseSystem(LinuxSystems(Host{"/nonexistent", std::make_shared<testing::RecordingRunner>()}));
  // The service only fills the parameter of Start and Stop, which Program ignores, so it needs no
  // program of its own.
  auto svc = New(nullptr, config);
  ASSERT_TRUE(svc.ok());

  EXPECT_EQ(program.Start(**svc).message(), "service entry not set");

  // Declared outside the entry so that the thread outlives the call, and after hooks so that it is
  // joined before the signals it uses are destroyed.
  std::jthread agent;
  // Program holds a reference to hooks, so it sees an entry set after its construction.
  hooks.entry = [&] {
    agent = std::jthread([&] {
      hooks.stop.Wait();
      hooks.stop_done.Close();
    });
  };
  ASSERT_TRUE(program.Start(**svc).ok());
  EXPECT_FALSE(hooks.stop.Closed());
  // Returns only after the thread has seen stop and closed stop_done; with no thread answering,
  // this call would block.
  ASSERT_TRUE(program.Stop(**svc).ok());
  EXPECT_TRUE(hooks.stop.Closed());
  EXPECT_TRUE(hooks.stop_done.Closed());
}

}  // namespace
}  // namespace qv::service
