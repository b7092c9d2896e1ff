// Argument vectors mapped onto the main configuration: each case parses a
// command line, applies it to the built-in defaults and checks lines of the
// rendered file.

#include "installer/setup/flags.h"

#include <filesystem>
#include <fstream>

#include "absl/strings/str_split.h"
#include "config/config.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "installer/setup/flag_steps.h"
#include "installer/setup/test_support.h"

namespace qv::installer::setup {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class FlagsTest : public testing::SetupTest {
 protected:
  // The rendered file after the flags of `argv` were applied to the defaults.
  std::string Apply(const std::vector<std::string>& argv) {
    args_ = Parse(argv);
    cfg_ = config::DefaultConfig();
    absl::Status st = LoadInstallerArgs(args_, cfg_, host_);
    EXPECT_TRUE(st.ok()) << st;
    return config::RenderTOML(cfg_);
  }
  InstallerArgs args_;
  config::Config cfg_;
};

const std::string kToken = "agent_" + std::string(32, 'a');
const std::string kURL = "https://gw.example?token=" + kToken;

struct FlagCase {
  std::string name;
  std::vector<std::string> argv;
  std::vector<std::string> present, absent;
};

TEST_F(FlagsTest, ArgumentVectorsOntoTheFile) {
  env_["JAVA_HOME"] = "/opt/jdk";
  const std::vector<FlagCase> cases = {
      {"no flags keep the defaults",
       {},
       {"listen = \"localhost:9529\"", "cpu_cores = 2.0", "[remote_job]\n  enable = false",
        "java_home = \"/opt/jdk\""},
       {}},
      {"any zcx-enable text switches it on",
       {"-zcx-enable", "false"},
       {"[zcx]\n  enable = true\n  websocket_server = \"ws://localhost:8000/ws\""},
       {}},
      {"websocket server enables zcx",
       {"-zcx-websocket-server", "wss://zcx.example/ws"},
       {"[zcx]\n  enable = true\n  websocket_server = \"wss://zcx.example/ws\""},
       {}},
      {"any sinker text switches it on",
       {"-halvern", kURL, "-enable-halvern-sinker", "false", "-sinker-global-customer-keys",
        " a, ,b "},
       {"enable_sinker = true", "global_customer_keys = [\"a\", \"b\"]",
        "urls = [\"" + kURL + "\"]"},
       {}},
      {"port alone takes the resolved default host",
       {"-port", "9530"},
       {"listen = \"127.0.0.1:9530\""},
       {}},
      {"listen alone keeps the default port",
       {"-listen", "0.0.0.0"},
       {"listen = \"0.0.0.0:9529\""},
       {}},
      {"public APIs are trimmed and rooted",
       {"-http-public-apis", " v1/write/rum, ,/v1/ping,"},
       {"public_apis = [\"/v1/write/rum\", \"/v1/ping\"]"},
       {}},
      {"the socket flag wins over APM's socket",
       {"-apm-instrumentation-enabled", "host", "-http-socket", "/tmp/qv.sock"},
       {"listen_socket = \"/tmp/qv.sock\"", "instrumentation_enabled = \"host\""},
       {}},
      {"APM alone sets the agent socket",
       {"-apm-instrumentation-enabled", "host,docker"},
       {"listen_socket = \"/var/run/quorvel/quorvel.sock\""},
       {}},
      {"confd nodes lose brackets and blanks; basic auth only for \"true\"",
       {"-confd-backend", "etcdv3", "-confd-backend-nodes", "[127.0.0.1:2379, 127.0.0.2:2379]",
        "-confd-basic-auth", "TRUE", "-confd-password", "pw"},
       {"[[confds]]\n  enable = true", "backend = \"etcdv3\"", "basic_auth = false",
        "nodes = [\"127.0.0.1:2379\", \"127.0.0.2:2379\"]", "circle_interval = 60",
        "password = \"pw\""},
       {}},
      {"confd nodes without brackets keep empty items",
       {"-confd-backend", "redis", "-confd-backend-nodes", "a,,b", "-confd-basic-auth", "true"},
       {"nodes = [\"a\", \"\", \"b\"]", "basic_auth = true"},
       {}},
      {"cpu percent on 8 CPUs", {"-limit-cpumax", "50"}, {"cpu_cores = 4.0"}, {"cpu_max"}},
      {"cores win over percent",
       {"-limit-cpumax", "50", "-limit-cpucores", "3", "-limit-memmax", "1024"},
       {"cpu_cores = 3.0", "mem_max_mb = 1024"},
       {}},
      {"cores capped at the CPU count", {"-limit-cpucores", "16"}, {"cpu_cores = 8.0"}, {}},
      {"limit-disabled 2 keeps limits on",
       {"-limit-disabled", "2"},
       {"mem_max_mb = 4096\n  enable = true"},
       {}},
      {"limit-disabled 1 turns them off",
       {"-limit-disabled", "1", "-limit-cpucores", "3"},
       {"cpu_cores = 2.0\n  mem_max_mb = 4096\n  enable = false"},
       {}},
      {"host tags and election tags",
       {"-global-host-tags", "a=1,bad,c=2", "-global-env-tags", "e=1", "-enable-election", "x",
        "-namespace", "ns1"},
       {"[global_host_tags]\n  a = \"1\"\n  c = \"2\"", "[election]\n  enable = true",
        "namespace = \"ns1\"", "[election.tags]\n    e = \"1\""},
       {"bad"}},
      {"host name", {"-env_hostname", "h1"}, {"ENV_HOSTNAME = \"h1\""}, {}},
      {"wal settings",
       {"-wal-workers", "3", "-wal-capacity", "5.5"},
       {"workers = 3", "max_capacity_gb = 5.5"},
       {}},
      {"git repository replaces the section",
       {"-git-url", "ssh://git@git.example/conf.git", "-git-key-path", "/k", "-git-key-pw", "kpw",
        "-git-branch", "main", "-git-pull-interval", "2m"},
       {"[git_repos]\n  pull_interval = \"2m\"\n\n  [[git_repos.repo]]\n    enable = true\n    url "
        "= "
        "\"ssh://git@git.example/conf.git\"\n    ssh_private_key_path = \"/k\"\n    "
        "ssh_private_key_password = \"kpw\"\n    branch = \"main\""},
       {}},
      {"crypto key file alone empties the key",
       {"-crypto-aes_key_file", "/etc/k"},
       {"[crypto]\n  aes_key = \"\"\n  aes_key_file = \"/etc/k\""},
       {}},
      {"404 page, origin header, logging",
       {"-disable-404page", "false", "-rum-origin-ip-header", "X-Real-IP", "-log-level", "debug",
        "-log", "stdout", "-api-access-log", "/tmp/a.log"},
       {"disable_404page = true", "rum_origin_ip_header = \"X-Real-IP\"", "level = \"debug\"",
        "log = \"stdout\"", "access_log = \"/tmp/a.log\""},
       {}},
      {"user, OTA and pprof",
       {"-user-name", "qv", "-ota", "-pprof-listen", "0.0.0.0:6061"},
       {"quorvel_user = \"qv\"", "auto_update = true", "pprof_listen = \"0.0.0.0:6061\""},
       {}},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = Apply(c.argv);
    for (const std::string& want : c.present) EXPECT_THAT(text, HasSubstr(want));
    for (const std::string& not_want : c.absent) EXPECT_THAT(text, Not(HasSubstr(not_want)));
  }
}

TEST_F(FlagsTest, PortOntoAListenWithoutHost) {
  args_ = Parse({"-port", "9530"});
  cfg_ = config::DefaultConfig();
  cfg_.HTTPAPI->Listen = ":9529";
  ASSERT_TRUE(LoadInstallerArgs(args_, cfg_, host_).ok());
  EXPECT_EQ(cfg_.HTTPAPI->Listen, ":9530");
  EXPECT_EQ(args_.HTTPPort, 9530);
  EXPECT_EQ(args_.HTTPListen, "");
}

TEST_F(FlagsTest, AnUnresolvableListenStaysAsItIs) {
  args_ = Parse({"-port", "9530"});
  cfg_ = config::DefaultConfig();
  cfg_.HTTPAPI->Listen = "no-port-here";
  ASSERT_TRUE(LoadInstallerArgs(args_, cfg_, host_).ok());
  EXPECT_EQ(cfg_.HTTPAPI->Listen, "no-port-here");
  EXPECT_THAT(testing::TakeLog(), HasSubstr("invalid lagacy HTTP listen \"no-port-here\""));
}

// A listen address the agent could not serve is refused before anything is
// written, and the record keeps its address.
TEST_F(FlagsTest, ListenAndPortAreChecked) {
  struct Case {
    std::vector<std::string> argv;
    std::string current, want, error;
  } cases[] = {
      {{"-listen", "garb@ge!! x"},
       "localhost:9529",
       "",
       "invalid HTTP listen \"garb@ge!! x:9529\": \"garb@ge!! x\" is not a host name or an IP "
       "address"},
      {{"-port", "99999"},
       "localhost:9529",
       "",
       "invalid HTTP listen \"127.0.0.1:99999\": port 99999 is not in 1..65535"},
      {{"-port", "-1"},
       "localhost:9529",
       "",
       "invalid HTTP listen \"127.0.0.1:-1\": port -1 is not in 1..65535"},
      {{"-listen", "0.0.0.0"},
       ":0",
       "",
       "invalid HTTP listen \"0.0.0.0:0\": port 0 is not in 1..65535"},
      {{"-listen", "-bad-.example"},
       "localhost:9529",
       "",
       "invalid HTTP listen \"-bad-.example:9529\": \"-bad-.example\" is not a host name or an "
       "IP address"},
      {{"-port", "65535"}, "localhost:9529", "127.0.0.1:65535", ""},
      {{"-listen", "agent-1.example"}, "localhost:9529", "agent-1.example:9529", ""},
      {{"-listen", "::1"}, "localhost:9529", "[::1]:9529", ""},
      {{"-listen", "[::1]", "-port", "1"}, "localhost:9529", "[::1]:1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
    args_ = Parse(c.argv);
    cfg_ = config::DefaultConfig();
    cfg_.HTTPAPI->Listen = c.current;
    absl::Status checked = CheckInstallerArgs(args_, cfg_, host_);
    absl::Status loaded = LoadInstallerArgs(args_, cfg_, host_);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.ok()) << checked;
      EXPECT_TRUE(loaded.ok()) << loaded;
      EXPECT_EQ(cfg_.HTTPAPI->Listen, c.want);
    } else {
      EXPECT_EQ(checked.message(), c.error);
      EXPECT_EQ(loaded.message(), c.error);
      EXPECT_EQ(cfg_.HTTPAPI->Listen, c.current);
    }
  }
}

TEST_F(FlagsTest, CheckRefusesAnUnknownServiceUser) {
  const std::string passwd = host_.conf_dir + "/../passwd", group = host_.conf_dir + "/../group";
  std::filesystem::create_directories(host_.conf_dir);
  std::ofstream(passwd) << "qv:x:1000:1000::/nonexistent:/usr/sbin/nologin\n"
                        << "lonely:x:1001:1001::/nonexistent:/usr/sbin/nologin\n";
  std::ofstream(group) << "qv:x:1000:\n";
  host_.passwd_path = passwd;
  host_.group_path = group;
  cfg_ = config::DefaultConfig();
  EXPECT_TRUE(CheckInstallerArgs(Parse({"-user-name", "qv"}), cfg_, host_).ok());
  EXPECT_TRUE(CheckInstallerArgs(Parse({"-user-name", "root"}), cfg_, host_).ok());
  EXPECT_THAT(
      std::string(CheckInstallerArgs(Parse({"-user-name", "ghost"}), cfg_, host_).message()),
      ::testing::StartsWith("SetupUserGroup: lookup group \"ghost\""));
  EXPECT_THAT(
      std::string(CheckInstallerArgs(Parse({"-user-name", "lonely"}), cfg_, host_).message()),
      ::testing::StartsWith("SetupUserGroup: lookup group \"lonely\""));
  EXPECT_THAT(
      std::string(
          CheckInstallerArgs(Parse({"-halvern", "https://gw.example"}), cfg_, host_).message()),
      ::testing::StartsWith("getHalvern: empty token"));
}

TEST_F(FlagsTest, GatewayTokens) {
  const std::string short_token = "agent_" + std::string(10, 'b');
  struct Case {
    std::string halvern, error;
  } cases[] = {
      {"https://a.example", "getHalvern: empty token"},
      {"https://a.example?token=" + short_token,
       "getHalvern: invalid token format, expect token length 38, but got 16"},
      {"https://a.example?token=nope_x", "getHalvern: invalid token format"},
      // Only the second address has a token: that one is checked.
      {"https://a.example,https://b.example?token=" + short_token,
       "getHalvern: invalid token format, expect token length 38, but got 16"},
      {"https://a.example," + kURL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.halvern);
    args_ = Parse({"-halvern", c.halvern, "-user-name", "qv"});
    cfg_ = config::DefaultConfig();
    absl::Status st = LoadInstallerArgs(args_, cfg_, host_);
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << st;
      EXPECT_EQ(cfg_.QuorvelUser, "qv");
      continue;
    }
    EXPECT_EQ(st.message(), c.error);
    // Nothing after the gateway step was applied.
    EXPECT_EQ(cfg_.QuorvelUser, "root");
  }
}

TEST_F(FlagsTest, AnotherHalvernReplacesTheLoadedSection) {
  args_ = Parse({"-halvern", kURL});
  cfg_ = config::DefaultConfig();
  cfg_.Halvern->MaxRetryCount = 9;
  cfg_.Halvern->HTTPProxy = "http://old:3128";
  ASSERT_TRUE(LoadInstallerArgs(args_, cfg_, host_).ok());
  EXPECT_EQ(cfg_.Halvern->MaxRetryCount, 1);
  EXPECT_EQ(cfg_.Halvern->HTTPProxy, "");

  // Without -halvern the section stays; only the proxy changes.
  args_ = Parse({"-proxy", "http://user:secret@proxy.example:3128"});
  cfg_.Halvern->MaxRetryCount = 9;
  ASSERT_TRUE(LoadInstallerArgs(args_, cfg_, host_).ok());
  EXPECT_EQ(cfg_.Halvern->MaxRetryCount, 9);
  EXPECT_EQ(cfg_.Halvern->HTTPProxy, "http://user:secret@proxy.example:3128");
}

TEST_F(FlagsTest, SecretsNeverReachTheLogInClear) {
  Apply({"-halvern", kURL, "-proxy", "http://user:proxysecret@proxy.example:3128",
         "-crypto-aes_key", "0123456789abcdef"});
  std::string log = testing::TakeLog();
  EXPECT_THAT(log, HasSubstr("Set halvern to https://gw.example?token=agent"));
  EXPECT_THAT(log, HasSubstr("set quorvel crypto key=01234*********** or crypto key file="));
  EXPECT_THAT(log, Not(HasSubstr(kToken)));
  EXPECT_THAT(log, Not(HasSubstr("proxysecret")));
  EXPECT_THAT(log, Not(HasSubstr("0123456789abcdef")));
}

TEST_F(FlagsTest, InlineInputConfigurations) {
  // "a" and "b.conf" with an empty item between; "../x" lands inside conf.d.
  Apply({"-input-configs",
         "a:W2lucHV0cy5jcHVd;;b.conf: W2lucHV0cy5tZW1d ;../x:eA==;..:eA==;noseparator;c:;d:!!"});
  EXPECT_EQ(Conf("a.conf"), "[inputs.cpu]");
  EXPECT_EQ(Conf("b.conf"), "[inputs.mem]");
  EXPECT_EQ(Conf("x.conf"), "x");
  EXPECT_FALSE(std::filesystem::exists(host_.conf_dir + "/...conf"));
  EXPECT_FALSE(std::filesystem::exists(host_.install_dir + "/x.conf"));
  EXPECT_FALSE(std::filesystem::exists(host_.conf_dir + "/d.conf"));
  // Inline configurations may hold credentials.
  EXPECT_EQ(std::filesystem::status(host_.conf_dir + "/a.conf").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::string log = testing::TakeLog();
  EXPECT_THAT(log, HasSubstr("invalid filename after sanitization: .."));
  EXPECT_THAT(log, HasSubstr("invalid input config format: noseparator, expected "
                             "'filename:base64'"));
  EXPECT_THAT(log, HasSubstr("empty filename or content in: c:"));
  EXPECT_THAT(log, HasSubstr("base64 decode failed for file d.conf: "));
}

TEST_F(FlagsTest, AFailedInlineWriteIsAWarningOnly) {
  std::filesystem::remove_all(host_.conf_dir);
  args_ = Parse({"-input-configs", "a:eA==", "-log-level", "warn"});
  cfg_ = config::DefaultConfig();
  EXPECT_TRUE(LoadInstallerArgs(args_, cfg_, host_).ok());
  EXPECT_EQ(cfg_.Logging->Level, "warn");
  EXPECT_THAT(testing::TakeLog(), HasSubstr("process InputConfigs failed: "));
}

}  // namespace
}  // namespace qv::installer::setup
