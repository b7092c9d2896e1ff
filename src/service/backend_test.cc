// The four backends against a recording runner on a temporary root: the
// files they write, the exact tool command lines and the Status tables.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "service/agent.h"
#include "service/openrc.h"
#include "service/systemd.h"
#include "service/sysv.h"
#include "service/test_support.h"
#include "service/upstart.h"

namespace qv::service {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::RecordingRunner;
using testing::Slurp;
using testing::TempDir;

// The mask drops the file type and keeps the permission, set-id and sticky bits, so the result
// compares directly with values such as 0644.
unsigned ModeOf(const std::string& path) {
  // Zeroed so that a missing file reads as mode 0 and fails the comparison in the tests.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// lstat examines the link itself, so a link whose target is gone still counts.
bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Gives each test its own root, recording runner and config. Services made here share config_ and
// runner_ with the test, so a later change to the config reaches services already built, and calls
// from several services land in one ordered list.
class BackendTest : public ::testing::Test {
 protected:
  BackendTest()
      : runner_(std::make_shared<RecordingRunner>()), config_(std::make_shared<Config>()) {
    *config_ = DefaultServiceConfig();
    // A fixed absolute path keeps the generated files comparable with those in testdata; an empty
    // one would yield the path of the test binary.
    config_->Executable = "/usr/local/quorvel/quorvel";
  }

  template <typename T>
  std::unique_ptr<Service> Make(std::string platform) {
    // The program is null, so these services can be installed, controlled and queried, but Run
    // must not be called on them.
    return std::make_unique<T>(nullptr, std::move(platform), config_, Host{root_.path(), runner_});
  }
  std::string Root(const std::string& rel) const { return root_.path() + rel; }
  // No file but those the test itself created is left under the root.
  std::vector<std::string> FilesUnder(const std::string& rel) const {
    std::vector<std::string> files;
    // Lists one level, in no fixed order, and throws when the directory is missing, so a test
    // creates the directory first.
    for (const auto& e : std::filesystem::directory_iterator(Root(rel))) {
      files.push_back(e.path().filename().string());
    }
    return files;
  }

  TempDir root_;
  std::shared_ptr<RecordingRunner> runner_;
  std::shared_ptr<Config> config_;
};

// Takes one unit through its life: a first install, a second one that is refused, and an
// uninstall. The recorded calls are cleared between the stages so that each expectation covers its
// own stage.
TEST_F(BackendTest, SystemdInstallWritesUnitThenEnablesAndReloads) {
  root_.Mkdir("etc/systemd/system");
  runner_->Answer("systemctl --version", "systemd 252 (252.38-1~deb12u1)\n+PAM +AUDIT\n");
  auto svc = Make<Systemd>("linux-systemd");
  ASSERT_TRUE(svc->Install().ok());
  std::string unit = Root("/etc/systemd/system/quorvel.service");
  EXPECT_EQ(Slurp(unit), Slurp("testdata/systemd_agent.service"));
  EXPECT_EQ(ModeOf(unit), 0644u);
  // The version is asked before the unit is written because the unit's content depends on it;
  // enable then precedes the reload.
  EXPECT_THAT(runner_->calls, ElementsAre("systemctl --version", "systemctl enable quorvel.service",
                                          "systemctl daemon-reload"));
  EXPECT_THAT(FilesUnder("/etc/systemd/system"), ElementsAre("quorvel.service"));

  runner_->calls.clear();
  std::string before = Slurp(unit);
  absl::Status again = svc->Install();
  EXPECT_EQ(again.message(), "Init already exists: " + unit);
  // The existing unit is noticed before the version query, so a refused install runs no tool and
  // leaves the file as it was.
  EXPECT_THAT(runner_->calls, IsEmpty());
  EXPECT_EQ(Slurp(unit), before);

  runner_->calls.clear();
  ASSERT_TRUE(svc->Uninstall().ok());
  // Uninstall disables the service and removes the unit, without a daemon-reload.
  EXPECT_THAT(runner_->calls, ElementsAre("systemctl disable quorvel.service"));
  EXPECT_FALSE(PathExists(unit));
}

TEST_F(BackendTest, SystemdFailedInstallLeavesNoPartialUnit) {
  // The unit directory is missing: nothing may be left behind.
  auto svc = Make<Systemd>("linux-systemd");
  absl::Status s = svc->Install();
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(PathExists(Root("/etc/systemd")));
  // The version query precedes the write, so it is recorded; the failed write then stops the
  // install before enable.
  EXPECT_THAT(runner_->calls, ElementsAre("systemctl --version"));

  // A failed enable keeps the complete unit, as the enable itself may have run.
  root_.Mkdir("etc/systemd/system");
  runner_->calls.clear();
  runner_->AnswerExit("systemctl enable quorvel.service", 1);
  s = svc->Install();
  EXPECT_EQ(s.message(), "exit status 1");
  EXPECT_EQ(Slurp(Root("/etc/systemd/system/quorvel.service")),
            Slurp("testdata/systemd_agent.service"));
  // The failed enable ends the install, so no daemon-reload follows.
  EXPECT_THAT(runner_->calls,
              ElementsAre("systemctl --version", "systemctl enable quorvel.service"));
}

// A user service lives under HOME, so HOME is pointed into the temporary root for the test. The
// control commands carry --user, while the status query does not.
TEST_F(BackendTest, SystemdUserServiceUsesUserManagerButAsksSystemForStatus) {
  const char* old_home = std::getenv("HOME");
  // Copied before setenv, which may invalidate the text behind the getenv pointer. Afterwards
  // old_home serves just to tell whether HOME was set.
  std::string saved = old_home ? old_home : "";
  ::setenv("HOME", Root("/home/u").c_str(), 1);
  config_->Option.Set("UserService", true);
  auto svc = Make<Systemd>("linux-systemd");
  ASSERT_TRUE(svc->Install().ok());
  // The test does not create this directory, so Install has to. The system unit directory is
  // treated differently: when it is missing, Install fails.
  EXPECT_TRUE(PathExists(Root("/home/u/.config/systemd/user/quorvel.service")));
  ASSERT_TRUE(svc->Start().ok());
  ASSERT_TRUE(svc->Stop().ok());
  ASSERT_TRUE(svc->Restart().ok());
  runner_->Answer("systemctl is-active quorvel.service", "active\n");
  EXPECT_EQ(*svc->Status(), Status::kRunning);
  EXPECT_THAT(
      runner_->calls,
      ElementsAre("systemctl --version", "systemctl enable --user quorvel.service",
                  "systemctl daemon-reload --user", "systemctl start --user quorvel.service",
                  "systemctl stop --user quorvel.service",
                  "systemctl restart --user quorvel.service",
                  "systemctl is-active quorvel.service"));
  // A HOME that was unset must be unset again; setting it to an empty string would be a different
  // state.
  if (old_home) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

// Checks the boundary for file output: 235 is too old and 236 is new enough. When the version
// cannot be learned, because the tool does not run or prints no number, the unit is written as for
// a new systemd.
TEST_F(BackendTest, SystemdVersionGatesOutputFiles) {
  root_.Mkdir("etc/systemd/system");
  config_->Option.Set("LogOutput", true);
  struct Case {
    std::string answer;  // empty: the tool fails to run
    bool files;
  };
  for (const Case& tc : std::vector<Case>{{"systemd 235\n", false},
                                          {"systemd 236\n", true},
                                          {"", true},
                                          {"no version here\n", true}}) {
    // Install refuses an existing unit, so the one from the previous case has to go. On the first
    // pass there is nothing to remove, which is not an error.
    std::filesystem::remove(Root("/etc/systemd/system/quorvel.service"));
    if (tc.answer.empty()) {
      runner_->AnswerNotRun("systemctl --version");
    } else {
      runner_->Answer("systemctl --version", tc.answer);
    }
    ASSERT_TRUE(Make<Systemd>("linux-systemd")->Install().ok());
    std::string unit = Slurp(Root("/etc/systemd/system/quorvel.service"));
    EXPECT_EQ(unit.find("StandardOutput=file:/var/log/quorvel.out\n") != std::string::npos,
              tc.files)
        << tc.answer;
  }
}

// System V needs no tool to install: the script is written and linked into the runlevel
// directories. Start links use S50 in rc2.d, rc3.d and rc5.d; stop links use K02 in rc0.d and
// rc6.d.
TEST_F(BackendTest, SysvInstallWritesScriptAndRunlevelLinks) {
  root_.Mkdir("etc/init.d");
  // rc4.d is left out on purpose, for the check below that Install does not create it.
  for (const char* d : {"etc/rc2.d", "etc/rc3.d", "etc/rc5.d", "etc/rc0.d", "etc/rc6.d"}) {
    root_.Mkdir(d);
  }
  auto svc = Make<SystemV>("unix-systemv");
  ASSERT_TRUE(svc->Install().ok());
  std::string script = Root("/etc/init.d/quorvel");
  EXPECT_EQ(Slurp(script), Slurp("testdata/sysv_agent.sh"));
  EXPECT_EQ(ModeOf(script), 0755u);
  for (const char* link :
       {"/etc/rc2.d/S50quorvel", "/etc/rc3.d/S50quorvel", "/etc/rc5.d/S50quorvel",
        "/etc/rc0.d/K02quorvel", "/etc/rc6.d/K02quorvel"}) {
    EXPECT_TRUE(IsLink(Root(link))) << link;
    // The link holds the full path of the script, including the temporary root.
    EXPECT_EQ(std::filesystem::read_symlink(Root(link)).string(), script);
  }
  EXPECT_FALSE(PathExists(Root("/etc/rc4.d")));  // a missing directory is skipped
  EXPECT_THAT(runner_->calls, IsEmpty());

  ASSERT_TRUE(svc->Uninstall().ok());
  EXPECT_FALSE(PathExists(script));
  // Uninstall removes the script and leaves the links, which now dangle; IsLink still sees them
  // because it does not follow them.
  EXPECT_TRUE(IsLink(Root("/etc/rc2.d/S50quorvel")));
  // The links of the first install do not stand in the way of a second one.
  EXPECT_TRUE(svc->Install().ok());
  EXPECT_THAT(runner_->calls, IsEmpty());
}

// The three backends without user services must refuse both Install and Uninstall before they
// write a file or run a tool. The directories exist, so a stray write would succeed and show up.
TEST_F(BackendTest, UserServicesAreRefusedWithoutTouchingFiles) {
  root_.Mkdir("etc/init.d");
  root_.Mkdir("etc/init");
  config_->Option.Set("UserService", true);
  struct Case {
    std::unique_ptr<Service> svc;
    std::string message;
  };
  // Filled with push_back because a Case owns a unique_ptr, and an initializer list would have to
  // copy it.
  std::vector<Case> cases;
  cases.push_back({Make<SystemV>("unix-systemv"), "User services are not supported on SystemV."});
  cases.push_back({Make<OpenRC>("linux-openrc"), "user services are not supported on OpenRC"});
  cases.push_back({Make<Upstart>("linux-upstart"), "User services are not supported on Upstart."});
  for (auto& tc : cases) {
    EXPECT_EQ(tc.svc->Install().message(), tc.message);
    EXPECT_EQ(tc.svc->Uninstall().message(), tc.message);
  }
  EXPECT_THAT(FilesUnder("/etc/init.d"), IsEmpty());
  EXPECT_THAT(FilesUnder("/etc/init"), IsEmpty());
  EXPECT_THAT(runner_->calls, IsEmpty());
}

// The generated files are line-based, so a line break inside a value could begin a directive of
// its own. Install must refuse such a value in each backend, with the same message.
TEST_F(BackendTest, ValuesWithLineBreaksAreRefused) {
  for (const char* d : {"etc/systemd/system", "etc/init.d", "etc/init"}) root_.Mkdir(d);
  // The second argument would put an ExecStartPre line into a systemd unit; the first one is
  // harmless and shows that later entries are examined too.
  config_->Arguments = {"ok", "x\nExecStartPre=/bin/false"};
  std::vector<std::unique_ptr<Service>> all;
  all.push_back(Make<Systemd>("linux-systemd"));
  all.push_back(Make<SystemV>("unix-systemv"));
  all.push_back(Make<OpenRC>("linux-openrc"));
  all.push_back(Make<Upstart>("linux-upstart"));
  for (auto& svc : all) {
    EXPECT_EQ(svc->Install().message(), "invalid service definition: Arguments holds a line break")
        << svc->Platform();
  }
  config_->Arguments.clear();
  // A lone carriage return counts as a line break. The service was built earlier and sees the new
  // value through the shared config.
  config_->Description = "a\rb";
  EXPECT_EQ(all[0]->Install().message(),
            "invalid service definition: Description holds a line break");
  // The directories were created above, so empty listings show that the refusal came before a
  // write.
  EXPECT_THAT(FilesUnder("/etc/systemd/system"), IsEmpty());
  EXPECT_THAT(FilesUnder("/etc/init.d"), IsEmpty());
  EXPECT_THAT(FilesUnder("/etc/init"), IsEmpty());
  EXPECT_THAT(runner_->calls, IsEmpty());
}

TEST_F(BackendTest, OpenRCInstallAndControl) {
  root_.Mkdir("etc/init.d");
  auto svc = Make<OpenRC>("linux-openrc");
  ASSERT_TRUE(svc->Install().ok());
  std::string script = Root("/etc/init.d/quorvel");
  EXPECT_EQ(Slurp(script), Slurp("testdata/openrc_agent.sh"));
  EXPECT_EQ(ModeOf(script), 0755u);
  ASSERT_TRUE(svc->Start().ok());
  ASSERT_TRUE(svc->Restart().ok());
  ASSERT_TRUE(svc->Uninstall().ok());
  EXPECT_FALSE(PathExists(script));
  // Restart is a stop followed by a start, hence two rc-service lines for one call; the start
  // before them comes from Start.
  EXPECT_THAT(runner_->calls, ElementsAre("rc-update add quorvel", "rc-service quorvel start",
                                          "rc-service quorvel stop", "rc-service quorvel start",
                                          "rc-update delete quorvel"));
}

// For these two backends Restart consists of two commands, so a failed stop must end it and its
// error must be the result.
TEST_F(BackendTest, RestartDoesNotStartAfterAFailedStop) {
  runner_->AnswerExit("service quorvel stop", 1);
  runner_->AnswerExit("rc-service quorvel stop", 1);
  EXPECT_EQ(Make<SystemV>("unix-systemv")->Restart().message(), "exit status 1");
  EXPECT_EQ(Make<OpenRC>("linux-openrc")->Restart().message(), "exit status 1");
  // One command per backend: the start that would follow does not appear.
  EXPECT_THAT(runner_->calls, ElementsAre("service quorvel stop", "rc-service quorvel stop"));
}

TEST_F(BackendTest, UpstartInstallProbesTheVersion) {
  root_.Mkdir("etc/init");
  // A user name makes the job run the program through sudo, as the exec line below shows.
  config_->UserName = "qvuser";
  std::string initctl = Root("/sbin/initctl");
  // Answers are keyed by the whole command line, and the version query uses the initctl path under
  // the root.
  runner_->Answer(initctl + " --version", "initctl (upstart 1.4.0)\nCopyright\n");
  auto svc = Make<Upstart>("linux-upstart");
  ASSERT_TRUE(svc->Install().ok());
  std::string job = Slurp(Root("/etc/init/quorvel.conf"));
  EXPECT_THAT(job, HasSubstr("\texec sudo -E -u qvuser /usr/local/quorvel/quorvel\n"));
  EXPECT_THAT(job, HasSubstr("\nkill signal INT\n"));
  EXPECT_EQ(ModeOf(Root("/etc/init/quorvel.conf")), 0644u);
  ASSERT_TRUE(svc->Start().ok());
  ASSERT_TRUE(svc->Stop().ok());
  ASSERT_TRUE(svc->Restart().ok());
  ASSERT_TRUE(svc->Uninstall().ok());
  EXPECT_FALSE(PathExists(Root("/etc/init/quorvel.conf")));
  // One Install queries the version twice. The control commands use the bare name initctl, Restart
  // is a single command here, and Uninstall removes the job file without running a tool.
  EXPECT_THAT(runner_->calls,
              ElementsAre(initctl + " --version", initctl + " --version", "initctl start quorvel",
                          "initctl stop quorvel", "initctl restart quorvel"));
}

// One row of a Status table: what the tools answer and what Status gives.
struct StatusCase {
  std::string name;
  // A function rather than a fixed answer, because some rows script two commands and others a tool
  // that does not run.
  std::function<void(RecordingRunner&)> answer;
  std::optional<Status> status;  // none: an error
  std::string error;             // the error's text, when no status
};

// Runs a table against one service, which is possible because Status is asked afresh for each row.
// An ASSERT failure leaves this helper and skips the remaining rows, but the calling test
// continues.
void CheckStatus(Service& svc, RecordingRunner& runner, const std::vector<StatusCase>& cases) {
  for (const auto& tc : cases) {
    // Without this, an answer from an earlier row could serve a command that the present row
    // leaves unscripted.
    runner.answers.clear();
    tc.answer(runner);
    auto got = svc.Status();
    if (tc.status) {
      // Has to be an ASSERT: the next line reads the value, which a failed result does not have.
      ASSERT_TRUE(got.ok()) << tc.name << ": " << got.status();
      EXPECT_EQ(*got, *tc.status) << tc.name;
    } else {
      ASSERT_FALSE(got.ok()) << tc.name;
      EXPECT_EQ(got.status().message(), tc.error) << tc.name;
    }
  }
}

TEST_F(BackendTest, SystemdStatusTable) {
  const std::string active = "systemctl is-active quorvel.service";
  const std::string listed = "systemctl list-unit-files -t service quorvel.service";
  // Builds the answer for rows that need just the is-active query. The exit code matters because
  // systemctl reports states other than active with a non-zero one, while the state is still read
  // from the output.
  auto is = [&](std::string out, int code = 0) {
    // Captures by value, since out and code are gone once the outer lambda returns.
    return [=](RecordingRunner& r) {
      if (code == 0) {
        r.Answer(active, out);
      } else {
        r.AnswerExit(active, code, out);
      }
    };
  };
  auto svc = Make<Systemd>("linux-systemd");
  CheckStatus(
      *svc, *runner_,
      {
          {"active", is("active\n"), Status::kRunning, ""},
          {"activating", is("activating\n", 3), Status::kRunning, ""},
          {"inactive and listed",
           [&](RecordingRunner& r) {
             // An inactive answer does not tell a stopped service from an absent one, so Status
             // also asks for the unit files; finding the unit there means stopped.
             r.AnswerExit(active, 3, "inactive\n");
             r.Answer(listed, "UNIT FILE STATE\nquorvel.service enabled\n");
           },
           Status::kStopped, ""},
          {"inactive, not listed",
           [&](RecordingRunner& r) {
             r.AnswerExit(active, 3, "inactive\n");
             // The same inactive answer, but the unit is not listed, which turns the result into
             // "not installed".
             r.AnswerExit(listed, 1, "0 unit files listed.\n");
           },
           std::nullopt, "the service is not installed"},
          {"listing fails to run",
           [&](RecordingRunner& r) {
             r.AnswerExit(active, 3, "inactive\n");
             // A listing that cannot run is reported as its own error and must not pass for a
             // missing service.
             r.AnswerNotRun(listed);
           },
           std::nullopt, "\"tool\" failed: not found"},
          {"failed", is("failed\n", 3), std::nullopt, "service in failed state"},
          {"deactivating", is("deactivating\n", 3), std::nullopt, "the service is not installed"},
          {"reloading", is("reloading\n", 3), std::nullopt, "the service is not installed"},
          {"tool missing", [&](RecordingRunner& r) { r.AnswerNotRun(active); }, std::nullopt,
           "\"tool\" failed: not found"},
      });
  runner_->AnswerExit(active, 3, "failed\n");
  // Callers can recognise the failed state through IsFailedState and need not compare the message.
  EXPECT_TRUE(IsFailedState(svc->Status().status()));
}

// OpenRC is judged by exit status: 0 is running, 3 is stopped and 2 is not installed, while 1
// passes the tool's error through. Other codes give an "unknown error" made of the output and the
// error, so "crashed" with 4 becomes "unknown error: crashed - exit status 4".
TEST_F(BackendTest, OpenRCStatusTable) {
  const std::string cmd = "rc-service quorvel status";
  auto code = [&](int c, std::string out = "") {
    // A code of -1 stands for a tool ended by a signal, as the text expected in the "signal" row
    // shows.
    return [=](RecordingRunner& r) { r.AnswerExit(cmd, c, out); };
  };
  auto svc = Make<OpenRC>("linux-openrc");
  CheckStatus(
      *svc, *runner_,
      {
          {"running", [&](RecordingRunner& r) { r.Answer(cmd, " * status: started\n"); },
           Status::kRunning, ""},
          {"exit 1", code(1), std::nullopt, "exit status 1"},
          {"exit 2", code(2), std::nullopt, "the service is not installed"},
          {"exit 3", code(3), Status::kStopped, ""},
          {"exit 4", code(4, "crashed"), std::nullopt, "unknown error: crashed - exit status 4"},
          {"signal", code(-1), std::nullopt, "unknown error:  - signal: killed"},
          {"not run", [&](RecordingRunner& r) { r.AnswerNotRun(cmd); }, std::nullopt,
           "\"tool\" failed: not found"},
      });
}

TEST_F(BackendTest, SysvAndUpstartStatusTables) {
  auto sysv = Make<SystemV>("unix-systemv");
  const std::string service = "service quorvel status";
  // Here the output decides: with the same exit status 1, "Stopped" means stopped and no output
  // means not installed.
  CheckStatus(*sysv, *runner_,
              {
                  {"running", [&](RecordingRunner& r) { r.Answer(service, "Running\n"); },
                   Status::kRunning, ""},
                  {"stopped with status 1",
                   [&](RecordingRunner& r) { r.AnswerExit(service, 1, "Stopped\n"); },
                   Status::kStopped, ""},
                  {"unknown service", [&](RecordingRunner& r) { r.AnswerExit(service, 1, ""); },
                   std::nullopt, "the service is not installed"},
                  {"not run", [&](RecordingRunner& r) { r.AnswerNotRun(service); }, std::nullopt,
                   "\"tool\" failed: not found"},
              });
  auto upstart = Make<Upstart>("linux-upstart");
  const std::string initctl = "initctl status quorvel";
  // The job name must match in full: "quorvelx start/running" speaks of another job and does not
  // make quorvel running.
  CheckStatus(
      *upstart, *runner_,
      {
          {"running",
           [&](RecordingRunner& r) { r.Answer(initctl, "quorvel start/running, process 42\n"); },
           Status::kRunning, ""},
          {"stopped", [&](RecordingRunner& r) { r.Answer(initctl, "quorvel stop/waiting\n"); },
           Status::kStopped, ""},
          {"unknown job", [&](RecordingRunner& r) { r.AnswerExit(initctl, 1, ""); }, std::nullopt,
           "the service is not installed"},
          {"other job's name",
           [&](RecordingRunner& r) { r.Answer(initctl, "quorvelx start/running\n"); }, std::nullopt,
           "the service is not installed"},
      });
}

}  // namespace
}  // namespace qv::service
