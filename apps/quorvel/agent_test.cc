// The built agent against a temporary install root: configuration mapping,
// TCP and unix-socket listeners, the built-in routes, a reload that rebinds,
// the remote-control group, a stop on SIGTERM, load from wrk over keep-alive, and the command
// line (the version sub-command, the others refused). Peers are curl and
// wrk on loopback.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/loopback_port.h"
#include "base/test_temp_dir.h"
#include "gtest/gtest.h"

extern char** environ;

namespace {

// Runs argv to its end; standard output and error together.
std::string RunProgram(const std::vector<std::string>& args, int* status = nullptr) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return "<pipe failed>";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; rc == 0 && (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(pipefd[0]);
  int st = -1;
  if (rc == 0) ::waitpid(pid, &st, 0);
  if (status) *status = st;
  return rc == 0 ? out : "<spawn failed>";
}

std::string Curl(std::vector<std::string> args) {
  args.insert(args.begin(), {"curl", "-s", "-S", "-i", "--max-time", "20"});
  return RunProgram(args);
}

class Agent : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "conf.d");
    port_ = qv::agent::testing::AgentPort();
  }
  void TearDown() override {
    if (pid_ > 0) Stop();
  }

  std::string Url(const std::string& path, int port = 0) const {
    return "http://127.0.0.1:" + std::to_string(port ? port : port_) + path;
  }
  std::string Socket() const { return dir_.At("quorvel.sock"); }
  std::string MainConf() const { return dir_.At("conf.d/quorvel.conf"); }

  void WriteConf(int port, const std::string& extra = "") {
    std::ofstream(MainConf()) << "[environments]\n  ENV_HOSTNAME = \"e2e-host\"\n"
                              << "[zcx]\n  secret = \"e2e-secret\"\n"
                              << "[halvern]\n  urls = [\"http://127.0.0.1:1?token=tkn_e2e\"]\n"
                              << "[http_api]\n  listen = \"127.0.0.1:" << port << "\"\n"
                              << "  listen_socket = \"" << Socket() << "\"\n"
                              << extra << "[logging]\n  log = \"" << dir_.At("log") << "\"\n"
                              << "  error_log = \"" << dir_.At("error.log") << "\"\n"
                              << "  access_log = \"" << dir_.At("access.log") << "\"\n";
  }

  void Start() {
    std::vector<std::string> args = {AGENT_BIN, "--install-dir", dir_.path().string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, dir_.At("stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_TRUE(AwaitPing(port_)) << Log();
  }

  // Polls until the agent answers on `port`, which it listens on itself (not
  // another process that took the port); a readiness check, not a bound.
  bool AwaitPing(int port) {
    using qv::agent::testing::ListenedByProcess;
    using qv::agent::testing::PortHolder;
    for (int i = 0; i < 200; ++i) {
      if (ListenedByProcess(port, pid_) == PortHolder::kProcess &&
          Curl({Url("/v1/ping", port)}).find("200 OK") != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // SIGTERM, then the exit status (-1 when it did not end in 30 s).
  int Stop() {
    ::kill(pid_, SIGTERM);
    int st = 0;
    for (int i = 0; i < 300; ++i) {
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &st, 0);
    pid_ = 0;
    return -1;
  }

  std::string Log() const {
    std::stringstream s;
    s << std::ifstream(dir_.At("log")).rdbuf() << std::ifstream(dir_.At("stderr")).rdbuf();
    return s.str();
  }

  qv::base::TestTempDir dir_;
  int port_ = 0;
  pid_t pid_ = 0;
};

TEST_F(Agent, ServesBuiltinRoutesOnBothListeners) {
  WriteConf(port_);
  Start();
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const std::string sock = Socket();
  const std::vector<Case> cases = {
      {{Url("/v1/ping")}, "\"host\":\"e2e-host\""},
      {{Url("/v1/ping")}, "X-Quorvel: 1.92.0/e2e-host"},
      {{"--unix-socket", sock, "http://agent/v1/ping"}, "\"version\":\"1.92.0\""},
      {{Url("/v1/ntp")}, "{\"timestamp_sec\":"},
      {{"--unix-socket", sock, "http://agent/v1/ntp"}, "{\"timestamp_sec\":"},
      {{Url("/metrics")}, "quorvel_http_api_total{api=\"/v1/ping\",method=\"GET\",status=\"OK\"}"},
      {{Url("/restart?token=wrong")}, "403 Forbidden"},
      {{Url("/no/such/route")}, "Halvern Endpoint"},
      {{"-H", "X-Quorvel-ZCX-Secret: e2e-secret", Url("/v1/zcx/config?path=" + MainConf())},
       "\"content\":\"[environments]"},
      {{Url("/v1/zcx/config?path=" + MainConf())}, "403 Forbidden"},
      {{"-H", "X-Quorvel-ZCX-Secret: e2e-secret", "--unix-socket", sock,
        "http://agent/v1/zcx/config?path=" + MainConf()},
       "403 Forbidden"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(Curl(c.args).find(c.want), std::string::npos) << c.args.back() << " " << c.want;
  }
  // The access log goes where [logging] access_log points.
  std::stringstream access;
  access << std::ifstream(dir_.At("access.log")).rdbuf();
  EXPECT_NE(access.str().find("\"/v1/ntp\""), std::string::npos) << access.str();
  EXPECT_EQ(Stop(), 0) << Log();
  EXPECT_NE(Log().find("http server shutdown ok"), std::string::npos);
}

TEST_F(Agent, ReloadsRereadTheConfigurationAndRebind) {
  WriteConf(port_);
  Start();
  const std::vector<std::vector<std::string>> triggers = {
      {"/restart?token=tkn_e2e"},
      {"/v1/zcx/reload", "-H", "X-Quorvel-ZCX-Secret: e2e-secret"},
  };
  int current = port_;
  for (const auto& trigger : triggers) {
    SCOPED_TRACE(trigger.front());
    const int moved = qv::agent::testing::AgentPort();
    WriteConf(moved, "  request_rate_limit = 0.01\n  request_rate_limit_burst = 1\n");
    // The reply comes first; the old listener goes and the new one comes,
    // with the limiter of the new settings (the readiness ping takes its one
    // token).
    std::vector<std::string> args(trigger.begin() + 1, trigger.end());
    args.push_back(Url(trigger.front(), current));
    EXPECT_NE(Curl(args).find("200 OK"), std::string::npos) << Log();
    ASSERT_TRUE(AwaitPing(moved)) << Log();
    EXPECT_NE(Curl({Url("/v1/ping", moved)}).find("429 Too Many Requests"), std::string::npos);
    current = moved;
  }
  EXPECT_EQ(Stop(), 0) << Log();
}

TEST_F(Agent, ExpectContinueGetsAnImmediate100) {
  WriteConf(port_);
  Start();
  // Without a 100 from the server curl would send the body only after its
  // expect timeout, and no "100 Continue" would show in the reply.
  const std::string out = Curl({"--expect100-timeout", "15", "-H", "Expect: 100-continue",
                                "--data-binary", std::string(2048, 'x'), Url("/v1/ping")});
  EXPECT_NE(out.find("HTTP/1.1 100 Continue"), std::string::npos) << out;
}

TEST_F(Agent, WrkOnPingOverKeepAliveHasNoErrors) {
  WriteConf(port_, "  request_rate_limit = 0.0\n");
  Start();
  int status = 0;
  const std::string out =
      RunProgram({"wrk", "-t2", "-c16", "-d2s", "--timeout", "5s", Url("/v1/ping")}, &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("requests in"), std::string::npos) << out;
  EXPECT_EQ(out.find("Socket errors"), std::string::npos) << out;
  EXPECT_EQ(out.find("Non-2xx"), std::string::npos) << out;
  EXPECT_EQ(Stop(), 0) << Log();
}

TEST_F(Agent, RequestLimiterOfTheConfigurationApplies) {
  WriteConf(port_, "  request_rate_limit = 0.01\n  request_rate_limit_burst = 1\n");
  Start();  // the readiness ping takes the one token
  EXPECT_NE(Curl({Url("/v1/ping")}).find("429 Too Many Requests"), std::string::npos);
}

TEST(AgentStart, RefusesAMissingOrBrokenConfiguration) {
  qv::base::TestTempDir dir;
  std::filesystem::create_directories(dir.path() / "conf.d");
  int status = 0;
  std::string out = RunProgram({AGENT_BIN, "--install-dir", dir.path().string()}, &status);
  EXPECT_EQ(WEXITSTATUS(status), 1) << out;
  EXPECT_NE(out.find("load main configuration"), std::string::npos) << out;

  std::ofstream(dir.At("conf.d/quorvel.conf")) << "[http_api\nlisten = 1\n";
  out = RunProgram({AGENT_BIN, "--install-dir", dir.path().string()}, &status);
  EXPECT_EQ(WEXITSTATUS(status), 1) << out;
}

// The installer reads the edition from `quorvel version` on every upgrade.
TEST(AgentCommandLine, VersionAnswersAndOtherSubCommandsAreRefusedByName) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string has;
  } cases[] = {
      {{"version"}, 0, "Build Tag: standard\n"},
      {{"version", "--upgrade-info-off", "--log", "/dev/null"}, 0, "   Version: 1.92.0\n"},
      {{"version", "--bogus"}, 2, "unknown flag: --bogus"},
      {{"--version"}, 0, "1.92.0\n"},
      {{"monitor"}, 2, "sub-command monitor is not available"},
      {{"debug", "--input-conf", "x"}, 2, "sub-command debug is not available"},
      {{"frobnicate"}, 2, "unknown sub-command frobnicate"},
      {{"--no-such-flag"}, 2, "unknown flag: --no-such-flag"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), AGENT_BIN);
    int status = -1;
    const std::string out = RunProgram(args, &status);
    SCOPED_TRACE(c.args[0]);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), c.code) << out;
    EXPECT_NE(out.find(c.has), std::string::npos) << out;
  }
}

}  // namespace
