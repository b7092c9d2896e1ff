#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "absl/strings/match.h"
#include "base/install_paths.h"
#include "base/test_temp_dir.h"
#include "config/config.h"

namespace qv::config {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

int Mode(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Every file of a directory, by name.
std::vector<std::string> Names(const base::TestTempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("ENV_K8S_NODE_NAME", "node-1", 1); }
  void TearDown() override { unsetenv("ENV_K8S_NODE_NAME"); }

  base::TestTempDir dir_;
  const std::string main_ = dir_.At("quorvel.conf");
  const std::string backup_ = dir_.At("quorvel.conf.old.1");
};

TEST_F(ConfigFileTest, InitCfgWritesTheRenderingPrivately) {
  Config c = DefaultConfig();
  ASSERT_TRUE(c.InitCfg(main_).ok());
  EXPECT_EQ(Slurp(main_), RenderTOML(c));
  EXPECT_EQ(Mode(main_), 0600);
  EXPECT_EQ(c.GetHostname(), "node-1");
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"quorvel.conf"});  // no temporary left
}

TEST_F(ConfigFileTest, InitCfgFailureIsReturned) {
  Config c = DefaultConfig();
  absl::Status s = c.InitCfg(dir_.At("missing/quorvel.conf"));
  EXPECT_FALSE(s.ok());
  EXPECT_NE(std::string(s.message()).find("missing/quorvel.conf"), std::string::npos) << s;
}

TEST_F(ConfigFileTest, LoadMainTOMLErrorsNameTheStep) {
  Config c = DefaultConfig();
  absl::Status s = c.LoadMainTOML(dir_.At("nope.conf"));
  EXPECT_TRUE(absl::StartsWith(s.message(), "read main configuration: open ")) << s;
  Put(main_, "[http_api\n");
  s = c.LoadMainTOML(main_);
  EXPECT_TRUE(absl::StartsWith(s.message(), "decode main configuration: line 1")) << s;
  Put(main_, "[http_api]\nlisten = \"0.0.0.0:9529\"\n");
  ASSERT_TRUE(c.LoadMainTOML(dir_.path().string() + "/./quorvel.conf").ok());
  EXPECT_EQ(c.HTTPAPI->Listen, "0.0.0.0:9529");
}

TEST_F(ConfigFileTest, UpgradeOfAMissingFileWritesAFreshOne) {
  Config c = DefaultConfig();
  ASSERT_TRUE(c.TryUpgradeCfg(main_, backup_).ok());
  EXPECT_EQ(Slurp(main_), RenderTOML(c));
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"quorvel.conf"});
}

TEST_F(ConfigFileTest, UpgradeWithAnEqualRenderingWritesNothing) {
  Config c = DefaultConfig();
  // Same content, other comments, blanks and order.
  std::string rendering = RenderTOML(c);
  size_t zcx = rendering.find("[zcx]");
  size_t pipeline = rendering.find("[pipeline]");
  const std::string old = "# edited by hand\n" + rendering.substr(0, zcx) +
                          rendering.substr(pipeline) + "\n\n" +
                          rendering.substr(zcx, pipeline - zcx) + "# end\n";
  ASSERT_NE(old, rendering);
  Put(main_, old);
  struct timespec past[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, main_.c_str(), past, 0), 0);

  ASSERT_TRUE(c.TryUpgradeCfg(main_, backup_).ok());
  EXPECT_EQ(Slurp(main_), old);
  struct stat st = {};
  ASSERT_EQ(stat(main_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"quorvel.conf"});
}

TEST_F(ConfigFileTest, UpgradeKeepsTheOldBytesInTheBackup) {
  const std::string old = "# my notes\n[http_api]\n  listen = \"0.0.0.0:9529\" # public\n";
  Put(main_, old);
  Config c = DefaultConfig();
  ASSERT_TRUE(c.LoadMainTOML(main_).ok());
  ASSERT_TRUE(c.TryUpgradeCfg(main_, backup_).ok());
  EXPECT_EQ(Slurp(backup_), old);
  EXPECT_EQ(Mode(backup_), 0600);
  EXPECT_EQ(Slurp(main_), RenderTOML(c));
  EXPECT_EQ(Mode(main_), 0600);
}

TEST_F(ConfigFileTest, UpgradeOfABrokenFileTouchesNothing) {
  const std::string old = "[http_api\n";
  Put(main_, old);
  Config c = DefaultConfig();
  absl::Status s = c.TryUpgradeCfg(main_, backup_);
  EXPECT_TRUE(absl::StartsWith(s.message(), "unable to load old version toml: line 1")) << s;
  EXPECT_EQ(Slurp(main_), old);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"quorvel.conf"});
}

TEST_F(ConfigFileTest, FailedBackupLeavesTheMainFile) {
  const std::string old = "ulimit = 1\n";
  Put(main_, old);
  Config c = DefaultConfig();
  EXPECT_FALSE(c.TryUpgradeCfg(main_, dir_.At("no/such/dir/backup")).ok());
  EXPECT_EQ(Slurp(main_), old);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"quorvel.conf"});
}

TEST(QVConfBackupNameTest, LocalTimeStamp) {
  struct tm local = {};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 9;
  local.tm_hour = 7;
  local.tm_min = 5;
  local.tm_sec = 2;
  local.tm_isdst = -1;
  absl::Time at = absl::FromTimeT(mktime(&local));
  EXPECT_EQ(QVConfBackupName("/usr/local/quorvel/conf.d/quorvel.conf", at),
            "/usr/local/quorvel/conf.d/quorvel.conf.old.2024.03.09-07.05.02");
}

TEST(HostnameTest, FirstNonEmptySourceWins) {
  struct Case {
    const char* k8s;
    const char* node;
    const char* env_hostname;
    std::string want;
  } cases[] = {
      {"k", "n", "e", "k"},
      {"", "n", "e", "n"},
      {nullptr, nullptr, "e", "e"},
  };
  for (const Case& c : cases) {
    auto set = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
    set("ENV_K8S_NODE_NAME", c.k8s);
    set("NODE_NAME", c.node);
    Config cfg = DefaultConfig();
    (*cfg.Environments)["ENV_HOSTNAME"] = c.env_hostname;
    ASSERT_TRUE(cfg.SetHostname().ok());
    EXPECT_EQ(cfg.GetHostname(), c.want);
    EXPECT_EQ(base::Switches().GlobalHostName, c.want);
  }
  unsetenv("ENV_K8S_NODE_NAME");
  unsetenv("NODE_NAME");
  Config cfg = DefaultConfig();
  ASSERT_TRUE(cfg.SetHostname().ok());
  char buf[256] = {};
  gethostname(buf, sizeof(buf) - 1);
  EXPECT_EQ(cfg.GetHostname(), buf);
}

TEST(InputHostListTest, MatchesExactly) {
  inputHostList l{.Hosts = StringList{"web-1"}, .Inputs = StringList{"cpu"}};
  EXPECT_TRUE(l.MatchHost("web-1"));
  EXPECT_FALSE(l.MatchHost("WEB-1"));
  EXPECT_TRUE(l.MatchInput("cpu"));
  EXPECT_FALSE(l.MatchInput("cpu "));
  inputHostList empty{.Hosts = StringList{}};
  EXPECT_FALSE(empty.MatchHost(""));
  EXPECT_FALSE(empty.MatchInput("cpu"));
}

}  // namespace
}  // namespace qv::config
