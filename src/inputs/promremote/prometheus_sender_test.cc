// A real sender: Debian's Prometheus server scrapes a loopback target and
// remote-writes (snappy) to the input's route on the agent's HTTP server.
// The points fed must carry the target's metric names, labels and the
// scrape's job and instance. Skipped when the prometheus binary is missing.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "absl/strings/str_cat.h"
#include "base/test_temp_dir.h"
#include "httpapi/route_registry.h"
#include "httpapi/serve_loopback.h"
#include "httpapi/setup_router.h"
#include "inputs/prom/recording_feeder.h"
#include "inputs/promremote/input.h"
#include "net/testing/stand_in_server.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the child gets
// this process's environment.
extern char** environ;

namespace qv::inputs::promremote {
namespace {

constexpr const char* kPrometheus = "/usr/bin/prometheus";

// Both names begin with "qvtest_", so the cut at the first underscore gives one measurement
// "qvtest" with the fields "requests_total" and "temperature".
constexpr const char* kExposition =
    "# TYPE qvtest_requests_total counter\n"
    "qvtest_requests_total{code=\"200\",path=\"/a\"} 17\n"
    "# TYPE qvtest_temperature gauge\n"
    "qvtest_temperature 21.5\n";

// Gives an empty string when the file cannot be opened, so it can be used in a failure message.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(PrometheusSender, RemoteWriteIsFedWithNamesAndTags) {
  if (::access(kPrometheus, X_OK) != 0) {
    GTEST_SKIP() << kPrometheus << " is not installed (scripts/deps.sh installs it)";
  }
  net::testing::StandInServer target;
  target.Script("/metrics", {{200, {{"Content-Type", "text/plain; version=0.0.4"}}, kExposition}});

  auto feeder = std::make_shared<prom::RecordingFeeder>();
  auto input = std::make_shared<PromRemoteWriteInput>();
  // The configured tag is looked for on the fed points at the end, which shows that `tags` reaches
  // them alongside the sender's labels.
  ASSERT_TRUE(input->DecodeConfig("tags = { from = \"prometheus\" }\n").ok());
  input->feeder = feeder;
  input->RegHTTPHandler();
  input->Run();

  httpapi::HttpServerConf conf;
  httpapi::Server server(httpapi::SetupRouter(&conf), conf.api);
  std::thread serving;
  absl::StatusOr<int> port = httpapi::ServeOnLoopback(server, &serving);
  ASSERT_TRUE(port.ok()) << port.status();

  base::TestTempDir dir;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the server starts. The queue settings send a part-filled batch after 200 ms, which keeps the
  // wait short.
  std::ofstream(dir.At("prometheus.yml")) << absl::StrCat(
      "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
      "scrape_configs:\n  - job_name: qvtarget\n    static_configs:\n"
      "      - targets: ['127.0.0.1:", target.port(), "']\n"
      "remote_write:\n  - url: http://127.0.0.1:", *port, "/prom_remote_write\n",
      "    queue_config:\n      batch_send_deadline: 200ms\n      min_backoff: 50ms\n"
      "      max_backoff: 200ms\n");
  // Named strings, because argv below holds pointers into them until the spawn.
  const std::string config_flag = "--config.file=" + dir.At("prometheus.yml");
  const std::string storage_flag = "--storage.tsdb.path=" + dir.At("data");
  // Port 0 lets the system choose a free port for Prometheus's own web server, so another instance
  // does not get in the way.
  const char* argv[] = {kPrometheus, config_flag.c_str(), storage_flag.c_str(),
                        "--web.listen-address=127.0.0.1:0", "--log.level=warn", nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  const std::string log = dir.At("prometheus.log");
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Comes after the open: standard error is made a copy of descriptor 1, which must already be the
  // log.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, and 0 means success.
  ASSERT_EQ(posix_spawn(&pid, kPrometheus, &fa, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&fa);

  // Until a counter and a gauge sample have arrived, or 30 s.
  const std::string instance = absl::StrCat("127.0.0.1:", target.port());
  point::PointRef counter, gauge;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((!counter || !gauge) && std::chrono::steady_clock::now() < deadline) {
    // Goes through every feed so far in each round, as the counter and the gauge may arrive in
    // different requests.
    for (const prom::Fed& f : feeder->Calls()) {
      EXPECT_EQ(f.options.source, "prom_remote_write");
      // The receiver has already merged the host tags into the points, so the feeder must not add
      // global tags again.
      EXPECT_TRUE(f.options.disable_global_tags);
      for (const point::PointRef& p : f.points) {
        // Prometheus also sends series of its own about each scrape, such as "up"; these are
        // passed over.
        if (p->Name() != "qvtest" || p->GetTag("job") != "qvtarget") continue;
        if (p->GetF("requests_total")) counter = p;
        if (p->GetF("temperature")) gauge = p;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, SIGTERM);
  // Waiting for the child to end means that nothing is still sending when the server shuts down.
  int status = 0;
  ::waitpid(pid, &status, 0);
  server.Shutdown(absl::Seconds(5));
  // Joined before the final checks, because an ASSERT that returned with the thread still joinable
  // would end the whole process.
  serving.join();
  input->Terminate();
  httpapi::CleanHTTPHandler();

  ASSERT_TRUE(counter && gauge) << "no samples from prometheus; its log:\n" << ReadAll(log);
  EXPECT_EQ(*counter->GetF("requests_total"), 17);
  EXPECT_EQ(counter->GetTag("code"), "200");
  EXPECT_EQ(counter->GetTag("path"), "/a");
  // Prometheus sets this label itself, from the target's address.
  EXPECT_EQ(counter->GetTag("instance"), instance);
  EXPECT_EQ(counter->GetTag("from"), "prometheus");
  // 21.5 has an exact binary form, so comparing for equality is sound.
  EXPECT_EQ(*gauge->GetF("temperature"), 21.5);
  // Sample times are the scrape times, not the receive time.
  EXPECT_LT(absl::Now() - counter->Time(), absl::Seconds(60));
  EXPECT_GT(absl::Now() - counter->Time(), absl::ZeroDuration());
}

}  // namespace
}  // namespace qv::inputs::promremote
