// The upgrader as a service program (start, stop, the sync loop's failure)
// and the verbs of `qv_upgrader service` on a recording service.
#include <sstream>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "upgrader/program.h"
#include "upgrader/service_command.h"
#include "upgrader/test_fakes.h"

namespace qv::upgrader {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

TEST(Program, StartWithoutEntryFails) {
  Program program(nullptr);
  testing::RecordingService svc(std::make_shared<testing::ServiceRecord>());
  absl::Status s = program.Start(svc);
  EXPECT_EQ(s.message(), "entry not set");
}

TEST(Program, StopEndsTheSyncLoopThroughDone) {
  testing::CapturedLogger log;
  testing::RecordingService svc(std::make_shared<testing::ServiceRecord>());
  base::Sem loop_saw_done;
  Program program(EntryFunc(
      [&](const base::Sem& done) {
        done.Wait();
        loop_saw_done.Close();
        return absl::OkStatus();
      },
      log.logger));
  ASSERT_TRUE(program.Start(svc).ok());
  EXPECT_FALSE(program.done().IsClosed());
  ASSERT_TRUE(program.Stop(svc).ok());
  EXPECT_TRUE(program.done().IsClosed());
  EXPECT_TRUE(loop_saw_done.WaitFor(10s));
  EXPECT_TRUE(program.Join(10s));
  EXPECT_THAT(log.Text(), ::testing::Not(HasSubstr("startZCX failed")));
}

TEST(Program, SyncLoopFailureIsLogged) {
  testing::CapturedLogger log;
  testing::RecordingService svc(std::make_shared<testing::ServiceRecord>());
  Program program(EntryFunc(
      [](const base::Sem&) { return absl::InvalidArgumentError("init qvClient failed: x"); },
      log.logger));
  ASSERT_TRUE(program.Start(svc).ok());
  ASSERT_TRUE(program.Stop(svc).ok());
  EXPECT_TRUE(program.Join(10s));
  EXPECT_THAT(log.Text(), HasSubstr("startZCX failed: init qvClient failed: x"));
}

TEST(ServiceCommand, EachVerbActsThroughTheServiceLayer) {
  struct Case {
    std::vector<std::string> args;
    service::Status status;
    std::vector<std::string> actions;
    int rc;
    const char* output;
  } cases[] = {
      {{"--status"}, service::Status::kRunning, {}, 0, "qv_upgrader service running"},
      {{"--status"}, service::Status::kStopped, {}, 0, "qv_upgrader service stopped"},
      {{"-T"}, service::Status::kRunning, {"stop"}, 0, "stop qv_upgrader service ok"},
      {{"--stop"}, service::Status::kRunning, {"stop"}, 0, "stop qv_upgrader service ok"},
      {{"-S"}, service::Status::kStopped, {"start"}, 0, "start qv_upgrader service ok"},
      {{"-R"}, service::Status::kRunning, {"restart"}, 0, "restart qv_upgrader service ok"},
      {{"-U"}, service::Status::kStopped, {"uninstall"}, 0, "uninstall qv_upgrader service ok"},
      {{"-U"}, service::Status::kRunning, {"stop", "uninstall"}, 0, "uninstall qv_upgrader service ok"},
      {{"-I"}, service::Status::kRunning, {"stop", "uninstall", "install", "start"}, 0,
       "start qv_upgrader service ok"},
      {{"-I"}, service::Status::kStopped, {"uninstall", "install", "start"}, 0,
       "install qv_upgrader service ok"},
      {{}, service::Status::kRunning, {}, 2, "Usage of service:"},
      {{"-T", "-S"}, service::Status::kRunning, {}, 2, "choose one action of qv_upgrader service"},
  };
  for (const Case& c : cases) {
    UpgraderFlags flags;
    ASSERT_TRUE(flags.service_set.Parse(c.args).ok());
    auto record = std::make_shared<testing::ServiceRecord>();
    record->SetStatus(c.status);
    testing::RecordingService svc(record);
    std::ostringstream out;
    EXPECT_EQ(RunServiceCommand(flags.service, flags.service_set, svc, out), c.rc)
        << ::testing::PrintToString(c.args);
    EXPECT_EQ(record->Actions(), c.actions) << ::testing::PrintToString(c.args);
    EXPECT_THAT(out.str(), HasSubstr(c.output)) << ::testing::PrintToString(c.args);
  }
}

TEST(ServiceCommand, StatusOfAServiceNotInstalled) {
  class NotInstalled : public testing::RecordingService {
   public:
    using RecordingService::RecordingService;
    absl::StatusOr<service::Status> Status() override { return service::ErrNotInstalled(); }
  };
  UpgraderFlags flags;
  ASSERT_TRUE(flags.service_set.Parse({"--status"}).ok());
  NotInstalled svc(std::make_shared<testing::ServiceRecord>());
  std::ostringstream out;
  EXPECT_EQ(RunServiceCommand(flags.service, flags.service_set, svc, out), 0);
  EXPECT_EQ(out.str(), "qv_upgrader service not installed\n");
}

TEST(UpgraderFlags, DeclaresTheEnvAndServiceSets) {
  UpgraderFlags flags;
  ASSERT_TRUE(flags.env_set.Parse({"--PATH=/opt/bin", "--QUORVEL_HOME=/q", "--QVUPGRADER_HOME", "/u"}).ok());
  EXPECT_EQ(flags.env.PATH, "/opt/bin");
  EXPECT_EQ(flags.env.QUORVEL_HOME, "/q");
  EXPECT_EQ(flags.env.QVUPGRADER_HOME, "/u");
  EXPECT_THAT(flags.service_set.FlagUsages(), HasSubstr("-I, --reinstall   reinstall qv_upgrader service"));
  EXPECT_EQ(UpgraderStopCommands().at("linux"), "systemctl stop qv_upgrader");
}

}  // namespace
}  // namespace qv::upgrader
