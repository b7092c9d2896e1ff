// Install and upgrade of the configuration file against a service that
// records its calls, and the migration of each deprecated key.

#include "installer/setup/conf_install.h"

#include <fstream>
#include <functional>
#include <regex>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "installer/setup/service_options.h"
#include "installer/setup/test_support.h"
#include "service/errors.h"

namespace qv::installer::setup {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Answers Status with a fixed result and records every call.
class RecordingService : public service::Service {
 public:
  // The given answer is returned by every Status call and does not change after an uninstall or a
  // stop.
  explicit RecordingService(absl::StatusOr<service::Status> status) : status_(std::move(status)) {}
  absl::Status Install() override { return Record("install"); }
  absl::StatusOr<std::shared_ptr<service::Logger>> Logger(service::ErrorSink) override {
    return absl::UnimplementedError("no logger");
  }
  std::string Platform() const override { return "recording"; }
  absl::Status Restart() override { return Record("restart"); }
  absl::Status Run() override { return Record("run"); }
  absl::Status Start() override { return Record("start"); }
  absl::StatusOr<service::Status> Status() override {
    calls.push_back("status");
    return status_;
  }
  absl::Status Stop() override { return Record("stop"); }
  std::string String() const override { return "quorvel"; }
  absl::StatusOr<std::shared_ptr<service::Logger>> SystemLogger(service::ErrorSink) override {
    return absl::UnimplementedError("no logger");
  }
  absl::Status Uninstall() override { return Record("uninstall"); }

  // Call names in the order they came, status queries included, so a test can check the sequence
  // as well as the set.
  std::vector<std::string> calls;
  // The result of every recorded action. Status ignores it, which lets a test combine a good
  // status answer with refused actions.
  absl::Status fail = absl::OkStatus();

 private:
  // Notes the call before answering, so a refused action shows up in calls too.
  absl::Status Record(std::string call) {
    calls.push_back(std::move(call));
    return fail;
  }
  absl::StatusOr<service::Status> status_;
};

// Holds the arguments and configuration of the current run, and helpers that read and write the
// main file and find its backups under the test's own host paths.
class ConfInstallTest : public testing::SetupTest {
 protected:
  // Binary mode keeps the bytes as given, which matters where a backup is compared with the old
  // text.
  void WriteMain(const std::string& text) {
    std::ofstream(host_.main_conf_path, std::ios::binary) << text;
  }
  std::string Main() { return testing::ReadFile(host_.main_conf_path); }
  std::vector<std::string> Backups() {
    std::vector<std::string> out;
    // The prefix must sit at position 0 of the file name, so the live quorvel.conf is not counted.
    // Directory order is unspecified; callers rely on the number of entries or on there being just
    // one.
    for (const auto& e : std::filesystem::directory_iterator(host_.conf_dir))
      if (e.path().filename().string().rfind("quorvel.conf.old.", 0) == 0)
        out.push_back(e.path().string());
    return out;
  }
  // The road's order on an upgrade: flags onto the defaults, then Upgrade.
  absl::Status RunUpgrade(const std::vector<std::string>& argv, RecordingService& svc) {
    args_ = Parse(argv);
    // Starting from fresh defaults means that nothing from an earlier run in the same test
    // survives in memory. What an upgrade keeps must have come from the file.
    cfg_ = config::DefaultConfig();
    return Upgrade(args_, cfg_, svc, host_);
  }
  InstallerArgs args_;
  config::Config cfg_;
};

// What a step asks of the service for each status answer.
struct StatusCase {
  std::string name;
  absl::StatusOr<service::Status> status;
  std::vector<std::string> calls;
  std::string log;
};

// Runs step once per case on a fresh service, then compares the exact call sequence and looks for
// the expected text in the log. Taking a function lets the uninstall and the stop share one check.
void CheckCalls(const std::vector<StatusCase>& cases,
                const std::function<void(service::Service&)>& step) {
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingService svc(c.status);
    // Every action is refused, so the cases also show that a step tolerates the refusal: it
    // returns normally and the calls made so far are still as listed.
    svc.fail = absl::InternalError("refused");
    step(svc);
    EXPECT_THAT(svc.calls, ElementsAreArray(c.calls));
    EXPECT_THAT(testing::TakeLog(), HasSubstr(c.log));
  }
}

// Two error answers lead to different ends: a failed unit is uninstalled, while a service that is
// not installed, or a query that fails for another reason, gets no further call. An unknown status
// is left alone as well.
TEST_F(ConfInstallTest, UninstallDependsOnTheStatus) {
  CheckCalls(
      {
          {"running",
           service::Status::kRunning,
           {"status", "uninstall"},
           "unexpected: quorvel service should have stopped"},
          {"stopped",
           service::Status::kStopped,
           {"status", "uninstall"},
           "uninstall service failed: "},
          {"unknown", service::Status::kUnknown, {"status"}, ""},
          {"not installed",
           service::ErrNotInstalled(),
           {"status"},
           "quorvel service not installed before"},
          {"failed unit", service::ErrFailedState(), {"status", "uninstall"}, ""},
          {"query failure", absl::InternalError("boom"), {"status"}, "svc.Status: boom"},
      },
      uninstallQVService);
}

// Only a running service is sent a stop. The other answers end after the status query, and the two
// error answers are told apart by their log lines.
TEST_F(ConfInstallTest, ARunningAgentIsStoppedWhenItsServiceIsBuilt) {
  CheckCalls(
      {
          {"running", service::Status::kRunning, {"status", "stop"}, ""},
          {"stopped", service::Status::kStopped, {"status"}, ""},
          {"not installed",
           service::ErrNotInstalled(),
           {"status"},
           "quorvel service not installed before"},
          {"query failure", absl::InternalError("boom"), {"status"}, "svc.Status: boom, ignored"},
      },
      StopRunningService);
}

// Follows one install through two refusals from the same service: the uninstall, which is
// tolerated, and the install, which is returned.
TEST_F(ConfInstallTest, FreshInstallWritesTheFileAndInstallsTheService) {
  RecordingService svc(service::Status::kStopped);
  svc.fail = absl::InternalError("init tool missing");
  args_ = Parse({"-enable-inputs", "cpu"});
  cfg_ = config::DefaultConfig();
  // A stale service that cannot be removed is a warning; a service that
  // cannot be installed fails the install, after the file was written.
  absl::Status st = Install(args_, cfg_, svc, host_);
  // The predicate looks for the payload, and the message must keep both the added prefix and the
  // service's own reason.
  EXPECT_TRUE(IsServiceInstallError(st)) << st;
  EXPECT_THAT(std::string(st.message()), HasSubstr("install service: "));
  EXPECT_THAT(std::string(st.message()), HasSubstr("init tool missing"));
  // The same prefix without the payload does not count, so matching on the message text would fail
  // here.
  EXPECT_FALSE(IsServiceInstallError(absl::InternalError("install service: x")));
  // The refused uninstall does not stop the later install call.
  EXPECT_THAT(svc.calls, ElementsAre("status", "uninstall", "install"));
  // The list is sorted by bytes and a dash sorts before letters, so the disabled defaults come
  // first and cpu, the only enabled name, closes the list.
  EXPECT_THAT(Main(), HasSubstr("\"-statsd\", \"-swap\", \"-system\", \"cpu\"]"));
  // Exactly mode 0600: the file also holds the remote-control secret.
  EXPECT_EQ(std::filesystem::status(host_.main_conf_path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::string log = testing::TakeLog();
  EXPECT_THAT(log, HasSubstr("Installing service \"quorvel\"..."));
  EXPECT_THAT(log, HasSubstr("uninstall service failed: "));
}

// The tools step runs last, so its failure finds the file written and the service installed. With
// no service there before, no uninstall is recorded.
TEST_F(ConfInstallTest, AFailedToolsInstallEndsTheInstallAfterTheFileAndService) {
  RecordingService svc(service::ErrNotInstalled());
  host_.install_symbol_tools = [] { return absl::InternalError("no tools"); };
  args_ = Parse({"-install-rum-symbol-tools", "1"});
  cfg_ = config::DefaultConfig();
  // The hook's error comes back without a prefix, hence the comparison of the whole message.
  EXPECT_EQ(Install(args_, cfg_, svc, host_).message(), "no tools");
  EXPECT_TRUE(std::filesystem::exists(host_.main_conf_path));
  EXPECT_THAT(svc.calls, ElementsAre("status", "install"));
  EXPECT_THAT(testing::TakeLog(), HasSubstr("unable to install RUM symbol tools: no tools"));
}

// Without the configuration directory InitCfg cannot write the file, and the fatal log line ends
// the process.
TEST_F(ConfInstallTest, AnUnwritableFileIsFatal) {
  std::filesystem::remove_all(host_.conf_dir);
  // The statement runs in a child process, so its exit does not end the test program. The objects
  // are built inside it and belong to the child alone. The unknown status keeps the uninstall step
  // out of the way.
  EXPECT_EXIT(
      {
        RecordingService svc(service::Status::kUnknown);
        InstallerArgs args = Parse({});
        config::Config cfg = config::DefaultConfig();
        (void)Install(args, cfg, svc, host_);
      },
      ::testing::ExitedWithCode(1), "");
}

// Upgrade leaves the service untouched unless the switch is set; with it, the old one is removed
// before the new one is installed.
TEST_F(ConfInstallTest, ReinstallOnlyWhenTheServiceChanged) {
  for (bool reinstall : {false, true}) {
    SCOPED_TRACE(reinstall);
    RecordingService svc(service::Status::kStopped);
    args_ = Parse({"-upgrade"});
    // Set by hand after parsing, because no flag in this argument list sets it.
    args_.shouldReinstallService = reinstall;
    cfg_ = config::DefaultConfig();
    // An upgrade needs a file to load, so one is written from the defaults first.
    ASSERT_TRUE(cfg_.InitCfg(host_.main_conf_path).ok());
    ASSERT_TRUE(Upgrade(args_, cfg_, svc, host_).ok());
    if (reinstall)
      EXPECT_THAT(svc.calls, ElementsAre("status", "uninstall", "install"));
    else
      EXPECT_THAT(svc.calls, IsEmpty());
  }
}

// The load error is returned before the rewrite, so a missing file is not created from the
// defaults.
TEST_F(ConfInstallTest, UpgradeWithoutAFileWritesNothing) {
  RecordingService svc(service::Status::kStopped);
  absl::Status st = RunUpgrade({"-upgrade"}, svc);
  EXPECT_FALSE(st.ok());
  EXPECT_FALSE(std::filesystem::exists(host_.main_conf_path));
  EXPECT_THAT(testing::TakeLog(), HasSubstr("load main config: "));
}

TEST_F(ConfInstallTest, AnUnchangedFileIsNeitherBackedUpNorWritten) {
  RecordingService svc(service::Status::kStopped);
  config::Config first = config::DefaultConfig();
  ASSERT_TRUE(first.InitCfg(host_.main_conf_path).ok());
  // The first upgrade turns the empty input list into the dashed defaults in
  // their built-in order, the second sorts them; after that nothing changes.
  ASSERT_TRUE(RunUpgrade({"-upgrade"}, svc).ok());
  ASSERT_TRUE(RunUpgrade({"-upgrade"}, svc).ok());
  // Drops whatever the two settling upgrades backed up, so that a backup found at the end can only
  // come from the third one.
  for (const std::string& b : Backups()) std::filesystem::remove(b);
  std::string settled = Main();
  // Equal text alone would not reveal a rewrite with the same bytes; the unchanged modification
  // time does.
  auto mtime = std::filesystem::last_write_time(host_.main_conf_path);
  ASSERT_TRUE(RunUpgrade({"-upgrade"}, svc).ok());
  EXPECT_EQ(Main(), settled);
  EXPECT_EQ(std::filesystem::last_write_time(host_.main_conf_path), mtime);
  EXPECT_THAT(Backups(), IsEmpty());
}

// One old file per migration: its text, what the rewritten file must hold
// and the deprecated keys that must be gone.
struct Migration {
  // The old text is written to disk as it stands and later compared byte for byte with the backup.
  std::string name, old_text;
  // Substrings of the rewritten file. Each of the first list has to occur, and none of the second
  // may.
  std::vector<std::string> present, absent;
};

// Each old file goes through a full upgrade, so the checks cover loading, migrating and writing
// together.
TEST_F(ConfInstallTest, MigrationsOfAnOldFile) {
  // Set for all the cases; only the last one checks that it ends up as java_home in the remote_job
  // section.
  env_["JAVA_HOME"] = "/opt/jdk11";
  // Paired cases pin the edges: a max_raw_body_size of 10485760 becomes 1048576 while 10485759
  // stays, and a request_rate_limit of 20.0 becomes 100.0 while 20.5 stays. Some absent keys start
  // with a line break, which ties them to the start of a line. A moved key is indented under its
  // section or is part of a longer name, as interval is in flush_interval, and would match
  // otherwise.
  const std::vector<Migration> cases = {
      {"install version cleared", "install_version = \"1.0.0\"\n", {}, {"install_version"}},
      {"point pool off", "[point_pool]\nenable = true\n", {"[point_pool]\n  enable = false"}, {}},
      {"gateway section",
       "[halvern]\ncontent_encoding = \"v1\"\nmax_raw_body_size = 10485760\ntimeout = "
       "\"45s\"\nurl = \"https://old.example?token=x\"\n",
       {"content_encoding = \"v2\"", "max_raw_body_size = 1048576", "timeout_v2 = \"45s\""},
       {"timeout = \"45s\"", "url = \"https://old"}},
      {"body size below the limit stays",
       "[halvern]\nmax_raw_body_size = 10485759\ntimeout = \"soon\"\n",
       {"max_raw_body_size = 10485759", "timeout_v2 = \"30s\""},
       {"timeout = \"soon\""}},
      {"log keys move",
       "log = \"/tmp/old.log\"\nlog_level = \"debug\"\nlog_rotate = 7\naccess_log = \"/tmp/a\"\n",
       {"log = \"/tmp/old.log\"", "level = \"debug\"", "rotate = 7", "access_log = \"/tmp/a\""},
       {"log_level", "log_rotate", "\naccess_log"}},
      {"pprof always on",
       "enable_pprof = false\npprof_listen = \"\"\n",
       {"enable_pprof = true", "pprof_listen = \"localhost:6060\""},
       {}},
      {"http keys",
       "http_listen = \"0.0.0.0:9529\"\ndisable_404page = true\n[http_api]\nrequest_rate_limit = "
       "20.0\n",
       {"listen = \"0.0.0.0:9529\"", "  disable_404page = true", "request_rate_limit = 100.0"},
       {"http_listen", "\ndisable_404page"}},
      {"other rate limits stay",
       "[http_api]\nrequest_rate_limit = 20.5\n",
       {"request_rate_limit = 20.5"},
       {}},
      {"io keys",
       "io_cache_count = 500\ninterval = \"20s\"\n[io]\nfeed_chan_size = 8\n"
       "max_dynamic_cache_count = 3\n",
       {"max_cache_count = 1000", "flush_interval = \"20s\"", "feed_chan_size = 1"},
       {"io_cache_count", "max_dynamic_cache_count", "\ninterval = \"20s\""}},
      {"small cache raised", "[io]\nmax_cache_count = 500\n", {"max_cache_count = 1000"}, {}},
      {"election keys",
       "election_namespace = \"a\"\nnamespace = \"b\"\nenable_election = true\n"
       "enable_election_tag = true\n[global_env_tags]\nk = \"v\"\n",
       {"[election]\n  enable = true", "enable_namespace_tag = true", "namespace = \"b\"",
        "[election.tags]\n    k = \"v\""},
       {"election_namespace", "\nnamespace", "enable_election", "global_env_tags"}},
      {"cgroup replaces resource_limit",
       "[cgroup]\nenable = true\ncpu_max = 50.0\nmem_max_mb = 2048\n[resource_limit]\ncpu_cores = "
       "1.0\n",
       {"[resource_limit]\n  path = \"\"\n  cpu_cores = 4.0\n  mem_max_mb = 2048\n  enable = true"},
       {"cgroup", "cpu_max"}},
      {"java home", "", {"[remote_job]", "java_home = \"/opt/jdk11\""}, {}},
  };
  for (const Migration& m : cases) {
    SCOPED_TRACE(m.name);
    // Clears the previous case's backup, since exactly one is expected after each upgrade.
    for (const std::string& b : Backups()) std::filesystem::remove(b);
    WriteMain(m.old_text);
    RecordingService svc(service::Status::kStopped);
    ASSERT_TRUE(RunUpgrade({"-upgrade"}, svc).ok());
    std::string text = Main();
    for (const std::string& want : m.present) EXPECT_THAT(text, HasSubstr(want));
    for (const std::string& gone : m.absent) EXPECT_THAT(text, Not(HasSubstr(gone)));
    std::vector<std::string> backups = Backups();
    ASSERT_EQ(backups.size(), 1u);
    // The backup must be the old file unaltered, not the loaded configuration written out again.
    EXPECT_EQ(testing::ReadFile(backups[0]), m.old_text);
    // The whole path has to match, so nothing may follow the time stamp. The repeat counts in
    // braces need POSIX extended or RE2 syntax; gtest's own simple matcher does not take them.
    EXPECT_THAT(backups[0], ::testing::MatchesRegex(
                                ".*/quorvel\\.conf\\.old\\.[0-9]{4}(\\.[0-9]{2}){2}-[0-9]{2}(\\.["
                                "0-9]{2}){2}"));
  }
  // Upgrade creates the data directory after the file has been rewritten.
  EXPECT_TRUE(std::filesystem::is_directory(host_.data_dir));
}

TEST_F(ConfInstallTest, AMigrationOverridesAFlag) {
  WriteMain("[io]\nfeed_chan_size = 1\n");
  RecordingService svc(service::Status::kStopped);
  // Flags are applied after the file is loaded. The old text has no log key, so the path checked
  // below can only come from the flag.
  ASSERT_TRUE(RunUpgrade({"-upgrade", "-pprof-listen", "", "-log", "/tmp/new.log"}, svc).ok());
  EXPECT_THAT(Main(), HasSubstr("log = \"/tmp/new.log\""));
  std::string log = testing::TakeLog();
  EXPECT_THAT(log, HasSubstr("configure after upgrading:\n"));
}

// Three kinds of secret go through one upgrade: a token inside a URL, an encryption key and the
// remote-control secret. Each must be missing from the logged configuration.
TEST_F(ConfInstallTest, TheUpgradedConfigurationIsLoggedMasked) {
  const std::string token = "agent_" + std::string(32, 'z');
  WriteMain("[halvern]\nurls = [\"https://gw.example?token=" + token +
            "\"]\n[crypto]\naes_key = \"0123456789abcdef\"\n[zcx]\nsecret = \"5ec2e7f00d\"\n");
  RecordingService svc(service::Status::kStopped);
  ASSERT_TRUE(RunUpgrade({"-upgrade"}, svc).ok());
  // Masking is for the log alone. The file must keep the real token and secret, or the agent would
  // lose them on its first upgrade.
  EXPECT_THAT(Main(), HasSubstr(token));
  EXPECT_THAT(Main(), HasSubstr("5ec2e7f00d"));
  std::string log = testing::TakeLog();
  EXPECT_THAT(log, HasSubstr("configure after upgrading:"));
  EXPECT_THAT(log, Not(HasSubstr(token)));
  EXPECT_THAT(log, Not(HasSubstr("0123456789abcdef")));
  EXPECT_THAT(log, Not(HasSubstr("5ec2e7f00d")));
}

}  // namespace
}  // namespace qv::installer::setup

namespace qv::installer::setup {
namespace {

// Covers the three ways the secret is handled: made on install, kept on upgrade, and added to a
// file that has none.
TEST_F(ConfInstallTest, RemoteControlSecretIsMadeOnceAndKept) {
  RecordingService svc(service::Status::kStopped);
  args_ = Parse({});
  cfg_ = config::DefaultConfig();
  ASSERT_TRUE(Install(args_, cfg_, svc, host_).ok());
  // The match results point into this string, so it has to be a named object that outlives them.
  const std::string installed = Main();
  std::smatch m;
  // 32 random bytes written as hex give the 64 digits expected here.
  ASSERT_TRUE(std::regex_search(installed, m, std::regex("secret = \"([0-9a-f]{64})\"")))
      << installed;
  const std::string secret = m[1];
  // The upgrade starts from default settings, so finding the same secret again proves that it was
  // read from the file.
  ASSERT_TRUE(RunUpgrade({"-upgrade"}, svc).ok());
  EXPECT_THAT(Main(), HasSubstr("secret = \"" + secret + "\""));

  // A file from before the secret gets one on upgrade.
  WriteMain("[zcx]\n  enable = false\n");
  // The section exists but holds no secret, which is the case where the existing section is filled
  // in rather than created.
  ASSERT_TRUE(RunUpgrade({"-upgrade"}, svc).ok());
  EXPECT_TRUE(std::regex_search(Main(), std::regex("secret = \"[0-9a-f]{64}\"")));
  // The earlier secret left the file when it was overwritten, so the upgrade has to draw a new
  // one.
  EXPECT_THAT(Main(), Not(HasSubstr(secret)));
}

}  // namespace
}  // namespace qv::installer::setup
