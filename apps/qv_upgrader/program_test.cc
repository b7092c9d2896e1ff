// The built upgrader against loopback peers: a stand-in agent serving the
// control routes and a websocket server as the control application. Checks
// the link it makes, that SIGTERM ends it within two seconds in each state,
// and that the shared secret never reaches its log.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <utility>

#include <boost/asio.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/test_temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/testing/connect_proxy.h"
#include "net/testing/stand_in_server.h"
#include "zcx/quorvel.h"
#include "zcx/testing/ws_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr const char* kSecret = "program-secret-7f3a";

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The log once it holds `text`, or as it is after `limit`.
std::string AwaitLog(const fs::path& p, const std::string& text, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string log = Slurp(p);
  while (log.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
    log = Slurp(p);
  }
  return log;
}

std::string InfoReply(const std::string& server) {
  qv::zcx::Quorvel q;
  q.HostName = "h1";
  q.WorkspaceUUID = "wksp_1";
  q.RunTimeID = "run1";
  q.ConnID = q.GetConnID(server);
  return R"({"success":true,"content":{"quorvel":)" + q.Bytes() +
         R"(,"config":{"ZCXConfig":{"enable":true,"websocket_server":")" + server +
         R"("}}},"errorCode":"","code":200,"message":""})";
}

class Upgrader : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.path() / "agent/conf.d");
    std::ofstream(tmp_.path() / "agent/conf.d/quorvel.conf")
        << "[zcx]\n  enable = true\n  secret = \"" << kSecret << "\"\n";
    std::ofstream(tmp_.path() / "main.conf")
        << "quorvel_api_listen = \"127.0.0.1:" << agent_.port() << "\"\n"
        << "install_dir = \"" << tmp_.path().string() << "\"\n"
        << "[logging]\n  log = \"" << Log().string() << "\"\n  level = \"debug\"\n";
  }
  ~Upgrader() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  fs::path Log() const { return tmp_.path() / "log"; }

  // `env` is added to this process's environment.
  void Start(std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {UPGRADER_BIN, "env",
                                     "--QUORVEL_HOME=" + (tmp_.path() / "agent").string(),
                                     "--QVUPGRADER_HOME=" + tmp_.path().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> ptrs;
    for (std::string& a : argv) ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid_, UPGRADER_BIN, nullptr, nullptr, ptrs.data(), envp.data()), 0);
  }

  // SIGTERM, then the time until the process is gone and its exit status.
  std::pair<std::chrono::steady_clock::duration, int> Terminate() {
    const auto start = std::chrono::steady_clock::now();
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return {std::chrono::steady_clock::now() - start, status};
  }

  qv::base::TestTempDir tmp_;
  qv::net::testing::StandInServer agent_;
  qv::zcx::testing::WsTestServer zcx_;
  pid_t pid_ = 0;
};

TEST_F(Upgrader, LinksTheAgentAndEndsOnSigterm) {
  agent_.Script("/v1/zcx/info", {{200, {}, InfoReply(zcx_.URL())}});
  Start();
  std::optional<std::string> header = zcx_.NextHeader(20s);
  ASSERT_TRUE(header.has_value()) << Slurp(Log());
  EXPECT_THAT(*header, HasSubstr(R"("workspace_uuid":"wksp_1")"));
  for (const auto& r : agent_.Requests()) {
    EXPECT_EQ(qv::net::HeaderValue(r.headers, "X-Quorvel-ZCX-Secret").value_or(""), kSecret);
  }
  // The server has the upgrade request before the client has its answer.
  EXPECT_THAT(AwaitLog(Log(), "websocket connection established", 20s),
              HasSubstr("websocket connection established"));
  auto [took, status] = Terminate();
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_THAT(Slurp(Log()), Not(HasSubstr(kSecret)));
}

TEST_F(Upgrader, EndsOnSigtermWhileWaiting) {
  // A control application that accepts TCP but never answers the upgrade.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor mute(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string mute_url = "ws://127.0.0.1:" + std::to_string(mute.local_endpoint().port()) + "/ws";
  struct Case {
    const char* name;
    std::vector<qv::net::testing::ScriptedReply> info;
  } cases[] = {
      {"agent slow to answer", {{200, {}, InfoReply(zcx_.URL()), absl::Seconds(20)}}},
      {"dial that hangs", {{200, {}, InfoReply(mute_url)}}},
      {"remote control off", {{200, {}, R"({"success":true,"content":{"quorvel":null},"code":200})"}}},
  };
  for (const Case& c : cases) {
    agent_.Script("/v1/zcx/info", c.info);
    const size_t before = agent_.RequestCount();
    Start();
    for (int i = 0; i < 1000 && agent_.RequestCount() == before; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(200ms);  // into the wait
    auto [took, status] = Terminate();
    EXPECT_LT(took, 2s) << c.name;
    EXPECT_TRUE(WIFEXITED(status)) << c.name;
  }
}

// The control application is named by an address only the proxy reaches
// (the server listens on 127.0.0.1, the address is 127.0.0.3).
TEST_F(Upgrader, LinksThroughTheEnvironmentsProxy) {
  qv::net::testing::ConnectProxy proxy("127.0.0.1:" + std::to_string(zcx_.port()));
  const std::string server = "ws://127.0.0.3:" + std::to_string(zcx_.port()) + "/ws";
  agent_.Script("/v1/zcx/info", {{200, {}, InfoReply(server)}});
  Start({}, {"HTTP_PROXY=" + proxy.URL()});
  ASSERT_TRUE(zcx_.NextHeader(20s).has_value()) << Slurp(Log());
  ASSERT_FALSE(proxy.Requests().empty());
  EXPECT_EQ(proxy.Requests()[0].target, "127.0.0.3:" + std::to_string(zcx_.port()));
  Terminate();
}

TEST_F(Upgrader, NoProxyBypassesTheProxy) {
  qv::net::testing::ConnectProxy proxy("127.0.0.1:" + std::to_string(zcx_.port()));
  agent_.Script("/v1/zcx/info", {{200, {}, InfoReply(zcx_.URL())}});
  Start({}, {"HTTP_PROXY=" + proxy.URL(), "NO_PROXY=127.0.0.1"});
  ASSERT_TRUE(zcx_.NextHeader(20s).has_value()) << Slurp(Log());
  EXPECT_TRUE(proxy.Requests().empty());
  Terminate();
}

TEST_F(Upgrader, UnwritableLogEndsItNamingThePath) {
  std::ofstream(tmp_.path() / "file") << "not a directory";
  const fs::path bad = tmp_.path() / "file" / "log";
  std::ofstream(tmp_.path() / "main.conf")
      << "quorvel_api_listen = \"127.0.0.1:" << agent_.port() << "\"\n"
      << "[logging]\n  log = \"" << bad.string() << "\"\n";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, fds[1], 2);
  std::vector<std::string> argv = {UPGRADER_BIN, "env", "--QVUPGRADER_HOME=" + tmp_.path().string()};
  std::vector<char*> ptrs = {argv[0].data(), argv[1].data(), argv[2].data(), nullptr};
  ASSERT_EQ(posix_spawn(&pid_, UPGRADER_BIN, &files, nullptr, ptrs.data(), environ), 0);
  posix_spawn_file_actions_destroy(&files);
  close(fds[1]);
  std::string err;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) err.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_THAT(err, HasSubstr(bad.string()));
}

TEST_F(Upgrader, PrintsItsVersion) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, fds[1], 1);
  std::vector<std::string> argv = {UPGRADER_BIN, "--version"};
  std::vector<char*> ptrs = {argv[0].data(), argv[1].data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, UPGRADER_BIN, &files, nullptr, ptrs.data(), environ), 0);
  posix_spawn_file_actions_destroy(&files);
  close(fds[1]);
  char buf[256] = {};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_GT(n, 0);
  EXPECT_THAT(std::string(buf), ::testing::StartsWith("qv_upgrader "));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
