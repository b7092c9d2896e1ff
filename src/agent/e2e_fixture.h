#pragma once
// For tests: the built agent in a temporary install directory, fed over its
// HTTP API and writing to a loopback stand-in gateway whose received bodies
// are decoded back into points.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "agent/loopback_port.h"
#include "web/decompress.h"
#include "base/test_temp_dir.h"
#include "gtest/gtest.h"
#include "httpapi/zcx_routes.h"
#include "net/cli.h"
#include "net/testing/stand_in_server.h"
#include "point/decoder.h"
#include "point/encoding.h"
#include "point/point.h"

extern char** environ;

namespace qv::agent::testing {

inline constexpr char kToken[] = "tkn_0123456789abcdef0123456789abcdef";
inline constexpr char kHost[] = "e2e-host";
// The HTTP API's setting for tests whose writes follow one another as fast
// as the agent answers: the request limiter is not what they test.
inline constexpr char kNoRateLimit[] = "  request_rate_limit = 0.0\n";

// CTest names the build directory; run by hand, a test sits in <build>/src/agent.
inline std::string AgentProgram() {
  const char* env = std::getenv("QV_BUILD_DIR");
  std::filesystem::path build =
      env && *env ? std::filesystem::path(env)
                  : std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../..";
  return (build / "apps/quorvel/quorvel").string();
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  if (in) s << in.rdbuf();
  return s.str();
}

// One running agent; killed when it goes out of scope.
class AgentProcess {
 public:
  explicit AgentProcess(const base::TestTempDir& dir) : AgentProcess(dir, AgentPort()) {}
  // Listens on `port`, which the test chose.
  AgentProcess(const base::TestTempDir& dir, int port) : dir_(dir), port_(port) {
    std::filesystem::create_directories(dir_.path() / "conf.d");
  }
  ~AgentProcess() {
    if (pid_ > 0) Kill();
  }

  int port() const { return port_; }
  pid_t Pid() const { return pid_; }
  std::string URL(const std::string& path) const {
    return absl::StrCat(scheme_, "://127.0.0.1:", port_, path);
  }
  // Speaks HTTPS to an agent that serves TLS, through `client` (which trusts
  // the agent's certificate).
  void UseTLS(std::shared_ptr<net::Client> client) {
    scheme_ = "https";
    client_ = std::move(client);
  }
  std::string MainConf() const { return dir_.At("conf.d/quorvel.conf"); }

  // The main file for a gateway at `gateway_url`; `extra` goes at the top
  // level after the gateway section, `api_extra` into the HTTP API's. It is
  // replaced whole (written beside, then renamed), so a running agent reads
  // the old file or the new one.
  void WriteConf(const std::string& gateway_url, const std::string& halvern_extra = "",
                 const std::string& extra = "", const std::string& api_extra = "") {
    const std::string next = MainConf() + ".next";
    std::ofstream(next) << "[environments]\n  ENV_HOSTNAME = \"" << kHost << "\"\n"
                              << "[halvern]\n  urls = [\"" << gateway_url << "?token=" << kToken
                              << "\"]\n  max_retry_count = 1\n  retry_delay = \"50ms\"\n"
                              << halvern_extra << "[http_api]\n  listen = \"127.0.0.1:" << port_
                              << "\"\n"
                              << api_extra << "[logging]\n  log = \"" << dir_.At("log") << "\"\n"
                              << "  error_log = \"" << dir_.At("error.log") << "\"\n"
                              << "  access_log = \"" << dir_.At("access.log") << "\"\n"
                              << extra;
    std::filesystem::rename(next, MainConf());
  }

  // Starts the agent and waits until it answers. Should another process
  // hold its port (taken after the port was chosen), whose answers are not
  // the agent's, the agent is started again on another port.
  void Start() {
    for (int moves = 0;; ++moves) {
      pid_ = Spawn(O_APPEND);
      ASSERT_GT(pid_, 0) << "cannot spawn " << AgentProgram();
      const Serving serving = AwaitServing();
      if (serving == Serving::kYes) return;
      if (serving == Serving::kExited) {
        pid_ = 0;
        FAIL() << "agent exited at start: " << Log();
      }
      if (serving == Serving::kNo) FAIL() << "agent did not answer: " << Log();
      Kill();
      if (moves == 3) FAIL() << "every port given to the agent was taken: " << Log();
      MoveToPort(AgentPort());
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

  // Runs the agent to its end; its exit code and what it wrote to stderr.
  std::pair<int, std::string> RunToEnd() {
    const pid_t pid = Spawn(O_TRUNC);
    EXPECT_GT(pid, 0);
    int st = 0;
    ::waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), Log()};
  }

  // SIGTERM; the exit status (-1 when it did not end in 30 s).
  int Stop() {
    // pid 0 would signal the test's whole process group (ctest, CI).
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int st = 0;
    for (int i = 0; i < 600; ++i) {
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = 0;
        int code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        // An unclean stop shows why (an abort's message, a sanitizer report).
        if (code != 0) {
          std::cerr << "agent stopped with " << code << "; stderr:\n" << ReadAll(dir_.At("stderr"));
        }
        return code;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Kill();
    return -1;
  }

  // Sends `sig`; true while the agent has not exited.
  bool Signal(int sig) { return pid_ > 0 && ::kill(pid_, sig) == 0; }
  bool Running() {
    int st = 0;
    return pid_ > 0 && ::waitpid(pid_, &st, WNOHANG) == 0;
  }

  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = 0;
  }

  absl::StatusOr<net::Response> Post(const std::string& path, std::string body,
                                     const std::string& content_type,
                                     const std::string& method = "POST") const {
    net::Request req;
    req.method = method;
    req.url = URL(path);
    req.body = std::move(body);
    if (!content_type.empty()) req.headers.push_back({"Content-Type", content_type});
    return client_->Do(std::move(req));
  }

  std::string Log() const { return ReadAll(dir_.At("log")) + ReadAll(dir_.At("stderr")); }

 private:
  enum class Serving { kYes, kNo, kExited, kPortTaken };

  // The agent's process, its stderr opened with `stderr_mode` (O_APPEND or
  // O_TRUNC); 0 when it could not be spawned. It inherits no other
  // descriptor of the test (which would keep the test's listeners open in
  // the agent: a stand-in's port would stay taken after the stand-in closed).
  pid_t Spawn(int stderr_mode) const {
    std::string bin = AgentProgram(), flag = "--install-dir", root = dir_.path().string();
    char* argv[] = {bin.data(), flag.data(), root.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, dir_.At("stderr").c_str(),
                                     O_WRONLY | O_CREAT | stderr_mode, 0600);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }

  // Pings the agent once it listens on its port itself.
  Serving AwaitServing() {
    // Under the sanitizers on a loaded machine a start takes seconds.
    for (int i = 0; i < 2400; ++i) {
      switch (ListenedByProcess(port_, pid_)) {
        case PortHolder::kOther:
          return Serving::kPortTaken;
        case PortHolder::kProcess: {
          auto r = Post("/v1/ping", "", "", "GET");
          if (r.ok() && r->status_code == 200) return Serving::kYes;
          break;
        }
        case PortHolder::kNobody:
          break;
      }
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) return Serving::kExited;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return Serving::kNo;
  }

  // The main file's listen address names `port` from now on.
  void MoveToPort(int port) {
    ASSERT_NE(port, 0) << "no free loopback port";
    const std::string from = absl::StrCat("listen = \"127.0.0.1:", port_, "\"");
    const std::string conf = ReadAll(MainConf());
    ASSERT_NE(conf.find(from), std::string::npos) << "no " << from << " in " << conf;
    port_ = port;
    const std::string next = MainConf() + ".next";
    std::ofstream(next) << absl::StrReplaceAll(
        conf, {{from, absl::StrCat("listen = \"127.0.0.1:", port_, "\"")}});
    std::filesystem::rename(next, MainConf());
  }

  const base::TestTempDir& dir_;
  int port_;
  std::string scheme_ = "http";
  pid_t pid_ = 0;
  std::shared_ptr<net::Client> client_ = net::Cli(nullptr);
};

// The points of one body the gateway received, by its headers.
inline absl::StatusOr<std::vector<point::PointRef>> DecodeGatewayBody(
    const net::testing::RecordedRequest& r) {
  std::string body = r.body;
  auto enc = net::HeaderValue(r.headers, "Content-Encoding");
  if (enc && *enc == "gzip") {
    absl::StatusOr<std::string> plain = web::UnGZip(body);
    if (!plain.ok()) return plain.status();
    body = std::move(*plain);
  }
  auto type = net::HeaderValue(r.headers, "Content-Type");
  std::unique_ptr<point::Decoder> dec = point::GetDecoder(
      {point::WithDecEncoding(point::HTTPContentType(type ? *type : std::string_view()))});
  std::vector<point::PointRef> pts;
  absl::Status s = dec->Decode(body, &pts);
  point::PutDecoder(std::move(dec));
  if (!s.ok()) return s;
  return pts;
}

// Every point the gateway received on `path`.
inline std::vector<point::PointRef> GatewayPoints(const net::testing::StandInServer& gw,
                                                  const std::string& path) {
  std::vector<point::PointRef> all;
  for (const auto& r : gw.Requests()) {
    if (r.path != path) continue;
    auto pts = DecodeGatewayBody(r);
    EXPECT_TRUE(pts.ok()) << pts.status();
    if (pts.ok()) all.insert(all.end(), pts->begin(), pts->end());
  }
  return all;
}

// GET /v1/zcx/reload with the remote-control `secret`, tried again while
// the agent does not answer (its server restarting); true when the reload
// was reported done, the reply in `said` when given.
inline bool ZCXReload(const AgentProcess& agent, const std::string& secret,
                      const net::Client& client, std::string* said = nullptr) {
  for (int i = 0; i < 100; ++i) {
    net::Request req;
    req.url = agent.URL("/v1/zcx/reload");
    req.headers.push_back({std::string(httpapi::kZCXSecretHeader), secret});
    auto r = client.Do(std::move(req));
    if (!r.ok()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (said) *said = r->body;
    return r->body.find("\"success\":true") != std::string::npos;
  }
  return false;
}

// Polls until `done` holds; a readiness check, not a time bound.
template <class F>
bool Eventually(F done, int tries = 1200) {
  for (int i = 0; i < tries; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

}  // namespace qv::agent::testing
