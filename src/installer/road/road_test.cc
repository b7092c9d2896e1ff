// The road's own procedures: the upgrader's main.conf and service
// definition, the offline names, the legacy move, the version poll against a
// loopback stand-in agent, the command links and the agent restart.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "absl/strings/str_cat.h"
#include "base/test_temp_dir.h"
#include "gtest/gtest.h"
#include "installer/road/legacy_move.h"
#include "installer/road/offline_extract.h"
#include "installer/road/restart.h"
#include "installer/road/symlinks.h"
#include "installer/road/upgrader_conf.h"
#include "installer/road/upgrader_service.h"
#include "installer/road/version_poll.h"
#include "net/testing/stand_in_server.h"

namespace qv::installer::road {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison in the test.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary that is flushed and closed at the end of the statement, so the text
  // can be read back straight away.
  std::ofstream(p) << text;
}

TEST(UpgraderConf, DefaultsRenderTheGoldenFileAndReadBack) {
  base::TestTempDir tmp;
  UpgraderPaths paths =
      UpgraderPaths::For(tmp.path().string() + "/up", tmp.path().string() + "/log");
  MainConfig c = DefaultMainConfig();
  // The whole text is compared, so a change to a key's order, indentation or default shows here
  // and needs the literal updated with it.
  EXPECT_EQ(c.Encode(), R"(proxy = ""
quorvel_api_https = false
quorvel_api_listen = ""
install_base_url = ""
install_dir = "/usr/local/qv_upgrader"
username = ""
zcx_websocket_url = ""

[logging]
  log = "/var/log/qv_upgrader/log"
  error_log = ""
  access_log = "/var/log/qv_upgrader/http_access.log"
  level = "info"
  disable_color = false
  rotate = 32
  rotate_backups = 5
  access_error_log = "/var/log/qv_upgrader/http_access_error.log"
)");
  c.Proxy = "http://u:p@proxy:3128";
  c.Logging.base.Level = "debug";
  const std::string path = paths.InstallDir + "/main.conf";
  fs::create_directories(paths.InstallDir);
  ASSERT_TRUE(c.createCfgFile(path, "").ok());
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps only the permission bits, since st_mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file may hold proxy credentials";
  // This object starts from the temporary paths, while c was built with the default ones. The
  // install directory and log paths can match in the final comparison only if they were really
  // read from the file.
  MainConfig back = DefaultMainConfig(paths);
  ASSERT_TRUE(back.LoadMainTOML(path).ok());
  EXPECT_EQ(back.Encode(), c.Encode());
}

TEST(UpgraderConf, LoadKeepsAbsentKeysAndRefusesBadText) {
  base::TestTempDir tmp;
  const std::string path = tmp.path().string() + "/main.conf";
  Put(path, "install_dir = \"/opt/up\"\n[logging]\n  level = \"warn\"\n");
  MainConfig c = DefaultMainConfig();
  ASSERT_TRUE(c.LoadMainTOML(path).ok());
  EXPECT_EQ(c.InstallDir, "/opt/up");
  EXPECT_EQ(c.Logging.base.Level, "warn");
  // The key is absent from the file, so the 32 has to come from the defaults that were in the
  // object before the load.
  EXPECT_EQ(c.Logging.base.Rotate, 32);
  // An unclosed array is a syntax error, while the later "proxy = 3" is well-formed text with the
  // wrong type. Both must be refused.
  Put(path, "proxy = [\n");
  EXPECT_NE(c.LoadMainTOML(path).message().find("toml decode"), std::string::npos);
  Put(path, "proxy = 3\n");
  EXPECT_FALSE(c.LoadMainTOML(path).ok());
}

TEST(UpgraderService, ArgumentsFollowTheEnvironment) {
  struct Case {
    // A null pointer leaves the variable unset and "" sets it to an empty value. The first and
    // third cases show that neither form of PATH yields an argument.
    const char* path;
    const char* home;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {nullptr, nullptr, {}},
      {"/bin:/usr/bin", nullptr, {"env", "--PATH=/bin:/usr/bin"}},
      {"", "/q", {"env", "--QUORVEL_HOME=/q"}},
  };
  const char* saved = std::getenv("PATH");
  // Copied into a string because the pointer from getenv may no longer be valid after the setenv
  // calls below.
  const std::string saved_path = saved ? saved : "";
  for (const Case& c : cases) {
    c.path ? ::setenv("PATH", c.path, 1) : ::unsetenv("PATH");
    c.home ? ::setenv("QUORVEL_HOME", c.home, 1) : ::unsetenv("QUORVEL_HOME");
    ::unsetenv("QVUPGRADER_HOME");
    EXPECT_EQ(UpgraderArguments(), c.want);
  }
  ::setenv("PATH", saved_path.c_str(), 1);
  ::unsetenv("QUORVEL_HOME");
  service::Config def = UpgraderServiceConfig(UpgraderDefaultPaths(), "qv", {});
  EXPECT_EQ(def.Name, "qv_upgrader");
  EXPECT_EQ(def.Executable, "/usr/local/qv_upgrader/qv_upgrader");
  // The second argument is the fallback for a missing option. It differs from the expected value,
  // so the check fails if the option was never set.
  EXPECT_EQ(def.Option.Int("RestartSec", 0), 10);
  EXPECT_EQ(def.Option.String("OnFailure", ""), "restart");
}

// A service that records the actions asked of it.
class FakeService : public service::Service {
 public:
  // The log is borrowed and must outlive the service. Status() keeps returning the value given
  // here whatever actions are recorded, so a test picks the state once.
  FakeService(std::vector<std::string>* log, absl::StatusOr<service::Status> status)
      : log_(log), status_(std::move(status)) {}
  absl::Status Install() override { return Note("install"); }
  absl::StatusOr<std::shared_ptr<service::Logger>> Logger(service::ErrorSink) override {
    return absl::UnimplementedError("no logger");
  }
  std::string Platform() const override { return "fake"; }
  absl::Status Restart() override { return Note("restart"); }
  absl::Status Run() override { return Note("run"); }
  absl::Status Start() override { return Note("start"); }
  absl::StatusOr<service::Status> Status() override { return status_; }
  absl::Status Stop() override {
    // The wait comes before the note, so "stop" appears in the log only when the delay is over.
    if (stop_delay > absl::ZeroDuration()) absl::SleepFor(stop_delay);
    return Note("stop");
  }
  std::string String() const override { return "fake"; }
  absl::StatusOr<std::shared_ptr<service::Logger>> SystemLogger(service::ErrorSink) override {
    return absl::UnimplementedError("no logger");
  }
  absl::Status Uninstall() override { return Note("uninstall"); }
  absl::Duration stop_delay;

 private:
  // Reports success for each action, so the tests see which calls are made and in what order, not
  // how failures are handled.
  absl::Status Note(std::string what) {
    log_->push_back(std::move(what));
    return absl::OkStatus();
  }
  std::vector<std::string>* log_;
  absl::StatusOr<service::Status> status_;
};

// The recorded actions depend on the state and options: a running service is stopped first, a
// stopped one is only uninstalled, and one that is not installed gets neither. Install-only drops
// the final start. An upgrade without WithUpgradeService touches neither the service nor
// main.conf.
TEST(UpgraderService, InstallPerStateAndUpgradeLeavesItAlone) {
  struct Case {
    absl::StatusOr<service::Status> status;
    std::vector<UpgraderOpt> opts;
    std::vector<std::string> want;
    bool file;
  };
  const Case cases[] = {
      {service::ErrNotInstalled(), {}, {"install", "start"}, true},
      {service::Status::kRunning, {}, {"stop", "uninstall", "install", "start"}, true},
      {service::Status::kStopped, {WithInstallOnly(true)}, {"uninstall", "install"}, true},
      {service::Status::kRunning, {WithQVUpgrade(true)}, {}, false},
      {service::Status::kRunning,
       {WithQVUpgrade(true), WithUpgradeService(true)},
       {"stop", "uninstall", "install", "start"},
       true},
  };
  for (const Case& c : cases) {
    // Each case gets its own directory and log, so a main.conf left by one case cannot satisfy the
    // existence check of the next.
    base::TestTempDir tmp;
    std::vector<std::string> log;
    UpgraderHost host;
    host.paths = UpgraderPaths::For(tmp.path().string() + "/up", tmp.path().string() + "/log");
    host.new_service = [&](std::shared_ptr<service::Config>) {
      return absl::StatusOr<std::unique_ptr<service::Service>>(
          std::make_unique<FakeService>(&log, c.status));
    };
    std::vector<UpgraderOpt> opts = c.opts;
    opts.push_back(WithQuorvelAPIListen("localhost:9529"));
    EXPECT_TRUE(InstallUpgradeService(host, opts).ok());
    // Compares the full list in order, so an extra action fails as well as a missing one.
    EXPECT_EQ(log, c.want);
    EXPECT_EQ(fs::exists(host.paths.MainConf), c.file);
    if (c.file) {
      EXPECT_NE(Slurp(host.paths.MainConf).find("quorvel_api_listen = \"localhost:9529\""),
                std::string::npos);
    }
  }
}

TEST(OfflineExtract, TrimFileName) {
  // An absolute path keeps its leading "/": it names the archive the
  // operator gave, not one below the current directory.
  const std::pair<const char*, const char*> cases[] = {
      {" ./quorvel.tar.gz ", "./quorvel.tar.gz"},
      {"/tmp/data.tar.gz", "/tmp/data.tar.gz"},
      {"\t../x.tar.gz", "../x.tar.gz"},
      {"  ", ""},
  };
  // Input made of blanks alone becomes an empty name, which is the form OfflineExtract skips.
  for (const auto& [in, want] : cases) EXPECT_EQ(TrimFileName(in), want) << in;
}

TEST(OfflineExtract, MissingArchiveStopsTheRun) {
  base::TestTempDir tmp;
  // None of these directories exists. The open fails in the first pass, before a target is used.
  OfflineTargets t{tmp.path().string() + "/i", tmp.path().string() + "/u",
                   tmp.path().string() + "/l", tmp.path().string() + "/lib"};
  absl::Status s = OfflineExtract(tmp.path().string() + "/none.tar.gz", t);
  EXPECT_NE(s.message().find("Open(\""), std::string::npos) << s;
}

// The two trees overlap on purpose: conf.d holds a different file on each side, and data exists in
// the target but is empty. A plain rename of those directories would fail or lose keep.conf, so
// the move has to go into them.
TEST(LegacyMove, MergesIntoAnExistingInstall) {
  base::TestTempDir tmp;
  const fs::path from = tmp.path().string() + "/legacy", to = tmp.path().string() + "/install";
  Put(from / "conf.d/quorvel.conf", "old conf");
  Put(from / "data/ipdb/x", "db");
  Put(from / "quorvel", "agent");
  Put(to / "conf.d/keep.conf", "kept");
  fs::create_directories(to / "data");
  ASSERT_TRUE(MoveInstallTree(from.string(), to.string()).ok());
  // The source tree must be gone, not merely copied; otherwise the next run would find a legacy
  // install again.
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(Slurp(to / "conf.d/quorvel.conf"), "old conf");
  EXPECT_EQ(Slurp(to / "conf.d/keep.conf"), "kept");
  EXPECT_EQ(Slurp(to / "data/ipdb/x"), "db");
  EXPECT_EQ(Slurp(to / "quorvel"), "agent");
}

TEST(VersionPoll, SeesTheExpectedVersionOrGivesUp) {
  net::testing::StandInServer agent;
  // An older version and a body that is not JSON both count as "not yet", and the third reply ends
  // the poll with success.
  agent.Script("/v1/ping", {{.body = R"({"content":{"version":"1.91.0"}})"},
                            {.body = "not json"},
                            {.body = R"({"content":{"version":"1.92.0"}})"}});
  std::vector<int> pauses;
  PollPlan plan;
  // Replaces the real wait, so the test takes no time and records which try each pause belongs to.
  plan.pause = [&](int i) { pauses.push_back(i); };
  EXPECT_TRUE(CheckIsNewVersion(agent.URL(), "1.92.0", plan).ok());
  // The pause is called once for each try with a number from 0, so success on the third reply
  // leaves 0, 1 and 2.
  EXPECT_EQ(pauses, (std::vector<int>{0, 1, 2}));
  pauses.clear();
  // No scripted reply carries 2.0.0, so the poll uses up its ten tries and returns the error.
  EXPECT_EQ(CheckIsNewVersion(agent.URL(), "2.0.0", plan).message(), "check version failed");
  EXPECT_EQ(pauses.size(), 10u);
}

TEST(Symlinks, PointAtTheAgentAndReplaceWhatStands) {
  base::TestTempDir tmp;
  const std::string a = tmp.path().string() + "/bin/quorvel",
                    b = tmp.path().string() + "/sbin/quorvel";
  // Only b gets a file and a parent directory. The bin directory for a does not exist, so
  // CreateSymlinks has to make it, while for b it has to replace a regular file.
  Put(b, "stale file");
  ASSERT_TRUE(CreateSymlinks("/usr/local/quorvel/quorvel", {a, b}).ok());
  // read_symlink returns the stored text without following it, so the agent's path need not exist
  // on the test machine.
  EXPECT_EQ(fs::read_symlink(a), "/usr/local/quorvel/quorvel");
  EXPECT_EQ(fs::read_symlink(b), "/usr/local/quorvel/quorvel");
  // A regular file in the middle of the path makes the directory impossible to create, even for
  // root, so the failure does not depend on who runs the test.
  Put(tmp.path().string() + "/file", "x");
  EXPECT_EQ(CreateSymlinks("/x", {tmp.path().string() + "/file/sub/quorvel"}).message(),
            "create symlink failed");
}

TEST(Restart, UserCheckStoppedServiceAndStopTimeout) {
  std::vector<std::string> log;
  RestartHost host;
  host.current_user = [] { return absl::StatusOr<std::string>("alice"); };
  host.new_service = [&] {
    return absl::StatusOr<std::unique_ptr<service::Service>>(
        std::make_unique<FakeService>(&log, service::Status::kStopped));
  };
  // The user check comes before the service is created, so the log stays empty.
  EXPECT_EQ(RestartQuorvel(host).message(), "not admin user, current is alice");
  EXPECT_TRUE(log.empty());

  host.current_user = [] { return absl::StatusOr<std::string>("root"); };
  EXPECT_TRUE(RestartQuorvel(host).ok());
  // The service reports stopped, so the stop half returns without an action and the list holds
  // only what the start half did.
  EXPECT_EQ(log, (std::vector<std::string>{"install", "start"}));

  log.clear();
  // The limit is 20 ms and the stop takes 300 ms, so the wait ends long before the stop does.
  host.stop_limit = absl::Milliseconds(20);
  auto slow_log = std::make_shared<std::vector<std::string>>();
  host.new_service = [slow_log] {
    // The service keeps a bare pointer into slow_log, and the detached thread uses it after
    // RestartQuorvel has returned. The test's own shared pointer and the sleep below keep the
    // vector alive until the note is written.
    auto svc = std::make_unique<FakeService>(slow_log.get(), service::Status::kRunning);
    svc->stop_delay = absl::Milliseconds(300);
    return absl::StatusOr<std::unique_ptr<service::Service>>(std::move(svc));
  };
  EXPECT_EQ(RestartQuorvel(host).message(), "quorvel.service stop-sigterm timed out");
  absl::SleepFor(absl::Milliseconds(500));  // the stop task ends on its own
  // The single entry shows two things: the late stop still completed, and the timeout kept the
  // restart from going on to install and start.
  EXPECT_EQ(*slow_log, (std::vector<std::string>{"stop"}));
}

}  // namespace
}  // namespace qv::installer::road
