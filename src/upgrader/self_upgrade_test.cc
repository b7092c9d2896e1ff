#include "upgrader/self_upgrade.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/test_temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/testing/stand_in_server.h"
#include "upgrader/test_fakes.h"

namespace qv::upgrader {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kPing =
    R"({"content":{"version":"1.92.0","uptime":"1s","host":"h","commit":"abc"}})";

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Servers, records and a temporary install directory for one upgrade.
struct Fixture {
  Fixture() {
    agent_.Script("/v1/ping", {{200, {}, kPing}});
    dist_.Script("/quorvel/version",
                 {{200, {}, R"({"version":"1.93.0","commit":"def","date_utc":"x"})"}});
    dist_.Script("/quorvel/install.sh", {{200, {}, Script("online")}});
    dist_.Script("/quorvel/install-2.0.0.sh", {{200, {}, Script("2.0.0")}});
    dist_.Script("/quorvel/install-1.92.0.sh", {{200, {}, Script("1.92.0")}});
  }

  // A script that leaves its name, arguments-free, and its environment behind.
  std::string Script(const std::string& name) {
    return "echo ran " + name + " >> " + (tmp_.path() / "ran").string() + "\nenv > " +
           (tmp_.path() / "env").string() + "\necho to-stdout\necho to-stderr >&2\n";
  }

  installer::road::MainConfig Config() {
    installer::road::MainConfig c = installer::road::DefaultMainConfig();
    c.InstallDir = tmp_.path().string();
    c.QuorvelAPIListen = "127.0.0.1:" + std::to_string(agent_.port());
    c.InstallerBaseURL = dist_.URL();
    return c;
  }

  std::unique_ptr<SelfUpgrader> Upgrader(installer::road::MainConfig c, UpgradeHost host = {}) {
    host.new_service = [r = service_] {
      return absl::StatusOr<std::unique_ptr<service::Service>>(
          std::make_unique<testing::RecordingService>(r));
    };
    return std::make_unique<SelfUpgrader>(std::move(c), std::move(host), log_.logger, stop_);
  }

  std::vector<std::string> DistPaths() {
    std::vector<std::string> out;
    for (const auto& r : dist_.Requests()) out.push_back(r.path);
    return out;
  }

  base::TestTempDir tmp_;
  net::testing::StandInServer agent_, dist_;
  std::shared_ptr<testing::ServiceRecord> service_ = std::make_shared<testing::ServiceRecord>();
  testing::CapturedLogger log_;
  base::Sem stop_;
};

class SelfUpgradeTest : public ::testing::Test, public Fixture {};

TEST_F(SelfUpgradeTest, DecidesFromVersionForceAndOnlineRecord) {
  struct Case {
    const char* name;
    std::string version;
    bool force;
    std::string online;  // the release record; "" keeps the default
    bool up_to_date;
    std::vector<std::string> dist_paths;
    size_t pings;
    std::string ran;
  } cases[] = {
      {"given version already running", "1.92.0", false, "", true, {}, 1, ""},
      {"given version with force", "1.92.0", true, "", false, {"/quorvel/install-1.92.0.sh"}, 0,
       "ran 1.92.0\n"},
      {"given version differs", "2.0.0", false, "", false, {"/quorvel/install-2.0.0.sh"}, 1,
       "ran 2.0.0\n"},
      {"online version and commit running", "", false,
       R"({"version":"1.92.0","commit":"abc"})", true, {"/quorvel/version"}, 1, ""},
      {"online version equal, commit differs", "", false,
       R"({"version":"1.92.0","commit":"zzz"})", false,
       {"/quorvel/version", "/quorvel/install.sh"}, 1, "ran online\n"},
      {"online with force", "", true, R"({"version":"1.92.0","commit":"abc"})", false,
       {"/quorvel/version", "/quorvel/install.sh"}, 0, "ran online\n"},
  };
  for (const Case& c : cases) {
    Fixture fresh;  // servers and records of this case alone
    if (!c.online.empty()) fresh.dist_.Script("/quorvel/version", {{200, {}, c.online}});
    absl::Status s =
        fresh.Upgrader(fresh.Config())->Upgrade({WithVersion(c.version), WithForce(c.force)});
    EXPECT_EQ(IsUpToDate(s), c.up_to_date) << c.name << ": " << s;
    if (!c.up_to_date) { EXPECT_TRUE(s.ok()) << c.name << ": " << s; }
    EXPECT_EQ(fresh.DistPaths(), c.dist_paths) << c.name;
    EXPECT_EQ(fresh.agent_.RequestCount(), c.pings) << c.name;
    EXPECT_EQ(Slurp(fresh.tmp_.path() / "ran"), c.ran) << c.name;
    std::vector<std::string> want_service;
    if (!c.ran.empty()) want_service = {"stop", "start"};
    EXPECT_EQ(fresh.service_->Actions(), want_service) << c.name;
  }
}

TEST_F(SelfUpgradeTest, ScriptRunsWithItsEnvironmentAndIsRemoved) {
  installer::road::MainConfig c = Config();
  c.InstallerBaseURL = dist_.URL() + "/";
  ASSERT_TRUE(Upgrader(c)->Upgrade({WithVersion("2.0.0"), WithForce(true)}).ok());
  const std::string env = Slurp(tmp_.path() / "env");
  EXPECT_THAT(env, HasSubstr("QV_UPGRADE=1\n"));
  EXPECT_THAT(env, HasSubstr("QV_INSTALLER_BASE_URL=" + dist_.URL() + "/quorvel\n"));
  EXPECT_THAT(log_.Text(), HasSubstr("upgrade process stdout: to-stdout\n"));
  EXPECT_THAT(log_.Text(), HasSubstr("upgrade process stderr: to-stderr\n"));
  for (const auto& entry : fs::directory_iterator(tmp_.path())) {
    EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr("tmp-qv-upgrader-")));
  }
}

TEST_F(SelfUpgradeTest, ScriptEnvironmentFollowsProxyAndBase) {
  struct Case {
    std::string proxy, base;
    std::vector<std::string> want;
  } cases[] = {
      {"", "", {"QV_UPGRADE=1"}},
      {"", "http://dist.example/x/",
       {"QV_UPGRADE=1", "QV_INSTALLER_BASE_URL=http://dist.example/x/quorvel"}},
      {"", "http://dist.example/x",
       {"QV_UPGRADE=1", "QV_INSTALLER_BASE_URL=http://dist.example/x/quorvel"}},
      {"http://u:pw@proxy:3128", "",
       {"QV_UPGRADE=1", "HTTPS_PROXY=http://u:pw@proxy:3128"}},
  };
  for (const Case& c : cases) {
    installer::road::MainConfig cfg = Config();
    cfg.Proxy = c.proxy;
    cfg.InstallerBaseURL = c.base;
    EXPECT_EQ(Upgrader(cfg)->ScriptEnv(), c.want) << c.proxy << c.base;
  }
}

TEST_F(SelfUpgradeTest, ProxyPasswordIsMaskedInTheLog) {
  installer::road::MainConfig c = Config();
  c.Proxy = "http://user:proxysecret@127.0.0.1:1";
  fs::path script = tmp_.path() / "s.sh";
  std::ofstream(script) << "exit 0\n";
  ASSERT_TRUE(Upgrader(c)->DoUpgrade(script.string()).ok());
  EXPECT_THAT(log_.Text(), HasSubstr("HTTPS_PROXY=http://user:xxxxx@127.0.0.1:1"));
  EXPECT_THAT(log_.Text(), Not(HasSubstr("proxysecret")));
}

// A script that writes without end costs a bounded amount of memory; the
// log keeps the start and end of its outputs, and the error their ends.
TEST_F(SelfUpgradeTest, AScriptsLongOutputIsKeptToItsEnds) {
  fs::path script = tmp_.path() / "s.sh";
  std::ofstream(script) << "echo first; head -c 10000000 /dev/zero | tr '\\0' a; echo; "
                           "echo last >&2; exit 1\n";
  absl::Status s = Upgrader(Config())->DoUpgrade(script.string());
  const std::string error(s.message());
  EXPECT_THAT(error, HasSubstr("upgrade process exit abnormal: exit status 1, stdout:aaaa"));
  EXPECT_THAT(error, HasSubstr(", stderr: last\n"));
  EXPECT_LT(error.size(), 4096u);
  const std::string log = log_.Text();
  EXPECT_THAT(log, HasSubstr("upgrade process stdout: first\n"));
  EXPECT_THAT(log, HasSubstr("bytes left out ..."));
  EXPECT_THAT(log, HasSubstr("upgrade process stderr: last\n"));
  EXPECT_LT(log.size(), 200000u);
}

TEST_F(SelfUpgradeTest, FailuresLeaveTheAgentRunning) {
  struct Case {
    const char* name;
    std::string version;
    std::vector<net::testing::ScriptedReply> script;
    absl::Duration limit;
    const char* error;
    std::vector<std::string> service;
    size_t downloads;
  } cases[] = {
      {"script not found", "3.0.0", {{404, {}, "gone"}}, absl::Minutes(1),
       "resonse status: 404 Not Found", {}, 1},
      {"script fails", "3.0.0", {{200, {}, "echo out; echo err >&2; exit 1\n"}}, absl::Minutes(1),
       "upgrade process exit abnormal: exit status 1, stdout:out\n, stderr: err\n",
       {"stop", "start"}, 1},
      {"script outlives its limit", "3.0.0", {{200, {}, "sleep 30\n"}}, absl::Milliseconds(200),
       "timed out after 200ms", {"stop", "start"}, 1},
      {"version that could shape the address", "3.0.0/../../x", {}, absl::Minutes(1),
       "invalid version", {}, 0},
      {"version with a blank", "3.0.0 x", {}, absl::Minutes(1), "invalid version", {}, 0},
  };
  for (const Case& c : cases) {
    Fixture fresh;
    if (!c.script.empty()) fresh.dist_.Script("/quorvel/install-3.0.0.sh", c.script);
    UpgradeHost host;
    host.script_limit = c.limit;
    absl::Status s = fresh.Upgrader(fresh.Config(), host)
                         ->Upgrade({WithVersion(c.version), WithForce(true)});
    EXPECT_FALSE(s.ok()) << c.name;
    EXPECT_THAT(s.message(), HasSubstr(c.error)) << c.name;
    EXPECT_EQ(fresh.service_->Actions(), c.service) << c.name;
    EXPECT_EQ(fresh.dist_.RequestCount(), c.downloads) << c.name;
  }
}

TEST_F(SelfUpgradeTest, ScriptServerCertificateIsVerified) {
  net::testing::TestCert cert = net::testing::MakeTestCert(tmp_.path().string());
  net::testing::StandInServer tls(&cert);
  tls.Script("/quorvel/install-2.0.0.sh", {{200, {}, "exit 0\n"}});
  installer::road::MainConfig c = Config();
  c.InstallerBaseURL = tls.URL();
  absl::Status s = Upgrader(c)->Upgrade({WithVersion("2.0.0"), WithForce(true)});
  EXPECT_THAT(s.message(), HasSubstr("unable to download script file"));
  EXPECT_THAT(service_->Actions(), IsEmpty());
}

TEST_F(SelfUpgradeTest, OneUpgradeAtATimeAndStopEndsIt) {
  dist_.Script("/quorvel/install-2.0.0.sh", {{200, {}, "sleep 30\n"}});
  auto upgrader = Upgrader(Config());
  absl::Status first;
  std::thread running([&] { first = upgrader->Upgrade({WithVersion("2.0.0"), WithForce(true)}); });
  while (service_->Actions().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(upgrader->Busy());
  absl::Status second = upgrader->Upgrade({WithVersion("2.0.0"), WithForce(true)});
  EXPECT_TRUE(IsUpgradeBusy(second)) << second;
  EXPECT_THAT(second.message(), HasSubstr("upgrade is on going"));
  stop_.Close();
  running.join();
  EXPECT_THAT(first.message(), HasSubstr("stopped"));
  EXPECT_THAT(service_->Actions(), ElementsAre("stop", "start"));
  EXPECT_FALSE(upgrader->Busy());
}

TEST_F(SelfUpgradeTest, AgentThatDoesNotAnswerWithoutForce) {
  installer::road::MainConfig c = Config();
  c.QuorvelAPIListen = "127.0.0.1:1";
  absl::Status s = Upgrader(c)->Upgrade({WithVersion("2.0.0")});
  EXPECT_THAT(s.message(), HasSubstr("get quorvel version failed: unable to query current Quorvel version"));
  EXPECT_EQ(dist_.RequestCount(), 0u);
  EXPECT_THAT(service_->Actions(), IsEmpty());
}

}  // namespace
}  // namespace qv::upgrader
