// The built agent against clients that send what no bound was set for:
// endless distinct label values, hostile framing. Each case gets a clear
// error or a bounded effect, and the agent keeps answering and keeps what it
// accepted.
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "agent/e2e_fixture.h"
#include "agent/hostile_client.h"
#include "base/sanitizers.h"
#include "base/test_scoped_env.h"
#include "metrics/scheduler.h"
#include "nlohmann/json.hpp"

namespace qv::agent {
namespace outside_input_e2e {

using testing::AgentProcess;
using testing::Eventually;

constexpr char kNoRateLimit[] = "  request_rate_limit = 0.0\n";
constexpr size_t kMaxMetricsLines = 5000, kMaxMetricsBytes = 2 << 20;
// AddressSanitizer keeps freed blocks in its quarantine (256 MB by default) and
// pads every block, so its agent's resident size is a loose measure: the
// memory bounds are checked tightly only without it.
constexpr int64_t kSanitizerSlack = QV_ADDRESS_SANITIZER ? int64_t{768} << 20 : 0;

// Path, body and content type of one request.
using Request = std::tuple<std::string, std::string, std::string>;

class OutsideInputE2E : public ::testing::Test {
 protected:
  void StartAgent(const std::string& extra = "", const std::string& api_extra = "") {
    agent_.WriteConf(gw_.URL(), "", extra, kNoRateLimit + api_extra);
    agent_.Start();
  }

  std::string Metrics() {
    auto r = agent_.Post("/metrics", "", "", "GET");
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->body : std::string();
  }

  // Sends `n` requests from 8 clients; counts the answers other than 200.
  template <class F>
  int SendAll(int n, F request) {
    std::atomic<int> wrong{0};
    testing::InParallel(8, [&](int c) {
      for (int i = c; i < n; i += 8) {
        auto [path, body, type] = request(i);
        auto r = agent_.Post(path, body, type);
        if (!r.ok() || r->status_code != 200) ++wrong;
      }
    });
    return wrong.load();
  }

  base::TestTempDir dir_;
  net::testing::StandInServer gw_;
  AgentProcess agent_{dir_};
};

size_t Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// Every report is taken, but the series they make stay bounded and a long
// text is cut, so /metrics stays small.
TEST_F(OutsideInputE2E, DistinctLastErrorsKeepMetricsBounded) {
  StartAgent();
  auto first = agent_.Post("/v1/lasterror",
                           R"({"input":"in_first","source":"src","err_content":"first failure"})",
                           "application/json");
  ASSERT_TRUE(first.ok()) << first.status();
  ASSERT_EQ(first->status_code, 200) << first->body;
  const std::string long_text(256 << 10, 'x');
  // Eight times the series the agent keeps (256) before it folds them.
  const int wrong = SendAll(2000, [&](int i) {
    return Request{
        "/v1/lasterror",
        absl::StrCat(R"({"input":"in_)", i, R"(","source":"src_)", i, R"(","err_content":"failure )",
                     i, i % 20 == 0 ? long_text : "", R"("})"),
        "application/json"};
  });
  EXPECT_EQ(wrong, 0);
  const std::string text = Metrics();
  EXPECT_LT(Lines(text), kMaxMetricsLines);
  EXPECT_LT(text.size(), kMaxMetricsBytes);
  EXPECT_NE(text.find(R"(error="first failure",input="in_first")"), std::string::npos);
  EXPECT_NE(text.find(R"(quorvel_last_err{category="unknown",error="other",input="other")"),
            std::string::npos);
  EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
}

// Writes under 3 000 distinct `?input=` names: every point reaches the
// gateway, and the feed's series fold past a bound.
TEST_F(OutsideInputE2E, DistinctWriteInputNamesKeepMetricsBounded) {
  StartAgent();
  constexpr int kWrites = 3000;
  const int wrong = SendAll(kWrites, [](int i) {
    return Request{absl::StrCat("/v1/write/metric?input=name_", i),
                   absl::StrCat("named_write n=", i, "i\n"), ""};
  });
  EXPECT_EQ(wrong, 0);
  const std::string text = Metrics();
  EXPECT_LT(Lines(text), kMaxMetricsLines);
  EXPECT_LT(text.size(), kMaxMetricsBytes);
  EXPECT_NE(text.find(R"(quorvel_io_feed_total{category="metric",name="other"})"),
            std::string::npos);
  EXPECT_TRUE(Eventually([&] {
    return testing::GatewayPoints(gw_, "/v1/write/metric").size() == static_cast<size_t>(kWrites);
  })) << testing::GatewayPoints(gw_, "/v1/write/metric").size();
  EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
}

// One remote-write request of one sample, plain (not snappy-compressed).
std::string PlainRemoteWrite() {
  const std::string label = std::string("\x0a\x08__name__\x12\x01m", 13);
  const std::string sample = std::string("\x09\0\0\0\0\0\0\xf0\x3f", 9);
  const std::string series = "\x0a" + std::string(1, char(label.size())) + label + "\x12" +
                             std::string(1, char(sample.size())) + sample;
  return "\x0a" + std::string(1, char(series.size())) + series;
}

// Framing and codings the server used to wait on or refuse before routing:
// a chunk line ending in a bare LF that comes with the headers is answered
// 400 at once (not 408 after the read time-out), and a content coding no
// route knows is each route's to judge.
TEST_F(OutsideInputE2E, ChunkLinesAndUnknownCodingsGetTheRoutesAnswers) {
  std::ofstream(dir_.At("conf.d/remote.conf")) << "[[inputs.prom_remote_write]]\n";
  StartAgent();
  struct Case {
    std::string name, request;
    int status;
  };
  const std::string remote = PlainRemoteWrite();
  const std::vector<Case> cases = {
      {"bare LF after the first chunk size",
       "POST /v1/write/metric HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "4\nab=1\r\n",
       400},
      {"unknown coding on a write",
       "POST /v1/write/metric HTTP/1.1\r\nHost: x\r\nContent-Encoding: compress\r\n"
       "Content-Length: 17\r\n\r\ncompressed n=1i\n\n",
       400},
      {"unknown coding on a remote write, taken as plain",
       absl::StrCat("POST /prom_remote_write HTTP/1.1\r\nHost: x\r\nContent-Encoding: compress\r\n"
                    "Content-Length: ",
                    remote.size(), "\r\n\r\n", remote),
       204},
  };
  for (const Case& c : cases) {
    testing::RawConnection conn(agent_.port());
    int status = 0;
    EXPECT_EQ(conn.Exchange(c.request, &status), testing::RawConnection::Outcome::kAnswered)
        << c.name;
    EXPECT_EQ(status, c.status) << c.name;
  }
  auto ping = agent_.Post("/v1/ping", "", "", "GET");
  ASSERT_TRUE(ping.ok()) << ping.status();
  EXPECT_EQ(ping->status_code, 200);
  EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
}

// Parallel scrapes of /metrics share one CPU measurement instead of each
// waiting out its own second in turn, so a write beside them is answered
// promptly (it waited 16 s behind 32 scrapes, and on a 2-core host 32 s).
TEST_F(OutsideInputE2E, ParallelScrapesDoNotHoldUpWrites) {
  StartAgent();
  std::atomic<int> scraped{0};
  std::thread scrapes([&] {
    testing::InParallel(32, [&](int) {
      auto r = agent_.Post("/metrics", "", "", "GET");
      if (r.ok() && r->status_code == 200) ++scraped;
    });
  });
  const auto start = std::chrono::steady_clock::now();
  auto w = agent_.Post("/v1/write/metric", "beside_scrapes n=1i\n", "");
  const auto took = std::chrono::steady_clock::now() - start;
  scrapes.join();
  ASSERT_TRUE(w.ok()) << w.status();
  EXPECT_EQ(w->status_code, 200) << w->body;
  EXPECT_EQ(scraped.load(), 32);
  std::cerr << "write beside 32 scrapes: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  EXPECT_LT(took, std::chrono::seconds(8));
  EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
}

// Sixteen large configuration saves at once, more than the body budget holds:
// each is saved or refused with 503 (the budget is spent; the client sends
// again), and what they hold stays within the budget plus a margin.
TEST_F(OutsideInputE2E, ParallelLargeSavesStayWithinTheBudget) {
  constexpr char kSecret[] = "e2e-zcx-secret";
  constexpr int64_t kBudget = 256 * testing::kMiB;
  StartAgent(absl::StrCat("[zcx]\n  secret = \"", kSecret, "\"\n"),
             absl::StrCat("  max_body_bytes_total = ", kBudget, "\n"));
  constexpr int kSaves = 16;
  const std::string comment = "# " + std::string((24 << 20) - 64, 'c') + "\n";
  const int64_t before = testing::ResidentBytes(agent_.Pid());
  std::atomic<int> saved{0}, busy{0}, other{0};
  const int64_t peak = testing::PeakWhile(agent_.Pid(), [&] {
    testing::InParallel(kSaves, [&](int i) {
      nlohmann::json body = {{"path", dir_.At(absl::StrCat("conf.d/big", i, ".conf"))},
                             {"config", comment + "[x]\n"},
                             {"isNew", true},
                             {"isForce", true},
                             {"inputName", ""}};
      net::Request req;
      req.method = "POST";
      req.url = agent_.URL("/v1/zcx/saveConfig");
      req.headers.push_back({"X-Quorvel-ZCX-Secret", kSecret});
      req.body = body.dump();
      body = nullptr;
      auto r = net::Cli(nullptr)->Do(std::move(req));
      if (r.ok() && r->status_code == 200 && absl::StrContains(r->body, R"("success":true)")) {
        ++saved;
      } else if (r.ok() && r->status_code == 503) {
        ++busy;
      } else if (!r.ok() && absl::StrContains(r.status().message(), "write:")) {
        // Refused with 503 on its headers, before this client had sent the
        // whole body, which it does before it reads an answer.
        ++busy;
      } else {
        ++other;
        std::cerr << "save " << i << ": "
                  << (r.ok() ? absl::StrCat(r->status_code, " ", r->body.substr(0, 200))
                             : std::string(r.status().message()))
                  << "\n";
      }
    });
  });
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(saved.load() + busy.load(), kSaves);
  EXPECT_LT(peak - before, kBudget + 128 * testing::kMiB + kSanitizerSlack)
      << "peak " << peak / testing::kMiB << " MiB, before " << before / testing::kMiB << " MiB";
  std::cerr << "large saves: saved " << saved.load() << ", busy " << busy.load() << ", peak "
            << (peak - before) / testing::kMiB << " MiB over the start\n";
  auto ping = agent_.Post("/v1/ping", "", "", "GET");
  ASSERT_TRUE(ping.ok()) << ping.status();
  EXPECT_EQ(ping->status_code, 200);
  EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
}

// A loopback peer that takes connections and never answers.
class SilentPeer {
 public:
  SilentPeer() : fd_(testing::ListenLoopback(64, &port_)) {}
  ~SilentPeer() { ::close(fd_); }
  int port() const { return port_; }
  std::string URL() const { return absl::StrCat("http://127.0.0.1:", port_, "/silent"); }

 private:
  int port_ = 0;  // before fd_, which sets it
  int fd_ = -1;
};

// Sixteen debug probes of a peer that never answers, each allowed an hour:
// a few run and the rest are turned away at once, writes and pings keep
// being answered, and SIGTERM ends the running probes and the agent.
TEST_F(OutsideInputE2E, WaitingDebugProbesLeaveTheApiServingAndStopEndsThem) {
  base::ScopedEnv debug("ENV_INPUT_DIALTESTING_ENABLE_DEBUG_API", "true");
  base::ScopedEnv internal("ENV_INPUT_DIALTESTING_DISABLE_INTERNAL_NETWORK_TASK", "false");
  SilentPeer peer;
  StartAgent();
  const nlohmann::json task = {
      {"task_type", "http"},
      {"task",
       {{"name", "silent"},
        {"status", "OK"},
        {"url", peer.URL()},
        {"advance_options", {{"request_timeout", "1h"}}},
        {"success_when", {{{"status_code", {{{"is", "200"}}}}}}}}}};
  std::atomic<int> busy{0}, answered{0};
  std::vector<std::thread> probes;
  for (int i = 0; i < 16; ++i) {
    probes.emplace_back([&] {
      auto r = agent_.Post("/v1/dialtesting/debug", task.dump(), "application/json");
      if (r.ok() && r->status_code == 503) ++busy;
      if (r.ok()) ++answered;
    });
  }
  // All but the few that run are answered 503 without waiting on the peer.
  ASSERT_TRUE(Eventually([&] { return busy.load() >= 14; })) << busy.load();
  for (int i = 0; i < 20; ++i) {
    auto ping = agent_.Post("/v1/ping", "", "", "GET");
    ASSERT_TRUE(ping.ok()) << ping.status();
    EXPECT_EQ(ping->status_code, 200);
    auto w = agent_.Post("/v1/write/metric", absl::StrCat("beside_probes n=", i, "i\n"), "");
    ASSERT_TRUE(w.ok()) << w.status();
    EXPECT_EQ(w->status_code, 200) << w->body;
  }
  EXPECT_TRUE(Eventually([&] { return testing::GatewayPoints(gw_, "/v1/write/metric").size() == 20; }));
  // The probes still wait on the peer; the exit signal ends them.
  EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
  for (auto& t : probes) t.join();
  EXPECT_EQ(answered.load(), 16);
}

// Tail sampling toward a gateway that never answers: traced writes are
// answered without waiting on their uploads, spans without a text trace id
// are delivered unsampled, and SIGTERM ends the uploads that still wait.
TEST_F(OutsideInputE2E, TailSamplingTowardASilentGatewayKeepsWritesPrompt) {
  SilentPeer silent;
  std::filesystem::create_directories(dir_.At("conf.d/aggr"));
  std::ofstream(dir_.At("conf.d/aggr/tail-sampling.toml"))
      << "version = 5\n[trace]\n[[trace.sampling_pipeline]]\nname = \"errors\"\n"
         "type = \"condition\"\ncondition = \"{ status = 'error' }\"\naction = \"keep\"\n";
  StartAgent(absl::StrCat("[aggregator]\n  endpoints = [\"http://127.0.0.1:", silent.port(),
                          "?token=", testing::kToken, "\"]\n  timeout = \"1h\"\n"));
  int trace = 0;
  std::chrono::steady_clock::duration slowest{};
  auto write_trace = [&] {
    const std::string id = absl::StrCat("trace-", trace++);
    const auto start = std::chrono::steady_clock::now();
    auto r = agent_.Post("/v1/write/tracing",
                         absl::StrCat("span,status=ok trace_id=\"", id,
                                      "\",start_time=10i,duration=5i\nspan,status=error trace_id=\"",
                                      id, "\",start_time=12i,duration=2i\n"),
                         "");
    slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    return r.ok() && r->status_code == 200;
  };
  // The rules load in the background; then the feed counts the packets taken.
  ASSERT_TRUE(Eventually([&] {
    return write_trace() &&
           absl::StrContains(Metrics(), "quorvel_io_aggr_tail_sampling_package_total");
  })) << agent_.Log();
  slowest = {};
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(write_trace()) << i;
  std::cerr << "slowest traced write toward a silent gateway: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms\n";
  EXPECT_LT(slowest, std::chrono::seconds(8));
  auto unplaced = agent_.Post("/v1/write/tracing",
                              "span,status=ok trace_id=3i,start_time=10i,duration=5i\n", "");
  ASSERT_TRUE(unplaced.ok()) << unplaced.status();
  EXPECT_EQ(unplaced->status_code, 200) << unplaced->body;
  EXPECT_TRUE(Eventually([&] {
    for (const auto& p : testing::GatewayPoints(gw_, "/v1/write/tracing")) {
      if (std::holds_alternative<int64_t>(p->Get("trace_id").v)) return true;
    }
    return false;
  })) << agent_.Log();
  EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
}

// Targets that take the connection and never answer hold a scrape each until
// its timeout (the interval). With more of them than the scheduler has
// workers, a healthy input beside them still gets its scrapes: spare workers
// start while every worker waits. The agent then stops without waiting them
// out.
TEST_F(OutsideInputE2E, SilentTargetsDoNotHoldBackAHealthyInput) {
  int silent_port = 0;
  const int silent_fd = testing::ListenLoopback(512, &silent_port);  // never accepts
  ASSERT_GE(silent_fd, 0);
  const int silent = taskgroup::SharedScheduler().Workers() + 4;  // as the agent sizes it
  net::testing::StandInServer healthy;
  healthy.SetDefaultReply({.body = "# TYPE healthy_up gauge\nhealthy_up 1\n"});
  std::ofstream conf(dir_.At("conf.d/prom.conf"));
  for (int i = 0; i < silent; ++i) {
    conf << "[[inputs.prom]]\n  urls = [\"http://127.0.0.1:" << silent_port << "/m/" << i
         << "\"]\n  interval = \"2m\"\n";
  }
  conf << "[[inputs.prom]]\n  urls = [\"" << healthy.URL() << "/metrics\"]\n  interval = \"1s\"\n";
  conf.close();
  StartAgent();
  // Every input has started after its random delay (below 10 s).
  std::this_thread::sleep_for(std::chrono::seconds(11));
  const size_t before = healthy.RequestCount();
  // Without spares no worker is free for two minutes.
  EXPECT_TRUE(Eventually([&] { return healthy.RequestCount() >= before + 5; }, 500))
      << "healthy scrapes " << healthy.RequestCount() - before << "; " << agent_.Log();
  EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
  ::close(silent_fd);
}

// A loopback exporter whose one metric family never ends: each connection
// gets a chunked answer of ever new series until the peer goes or the test
// ends (a bounded loop: at most kMaxServedBytes per connection).
class EndlessExporter {
 public:
  static constexpr int64_t kMaxServedBytes = int64_t{8} << 30;

  EndlessExporter() : fd_(testing::ListenLoopback(8, &port_)) {
    server_ = std::thread([this] { Serve(); });
  }
  ~EndlessExporter() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    server_.join();
    ::close(fd_);
  }
  std::string URL() const { return absl::StrCat("http://127.0.0.1:", port_, "/endless"); }
  int64_t Served() const { return served_.load(); }

 private:
  void Serve() {
    while (!stop_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      timeval tv{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      char head[4096];
      (void)::recv(c, head, sizeof head, 0);
      Send(c, "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4\r\n"
              "Transfer-Encoding: chunked\r\n\r\n");
      bool open = Chunk(c, "# HELP endless_family one family, never ending\n"
                           "# TYPE endless_family gauge\n");
      std::string lines;
      for (int64_t n = 0, sent = 0; open && !stop_ && sent < kMaxServedBytes; sent += lines.size()) {
        lines.clear();
        for (int i = 0; i < 1000; ++i, ++n) {
          absl::StrAppend(&lines, "endless_family{series=\"", n, "\",pad=\"", kPad, "\"} 1\n");
        }
        open = Chunk(c, lines);
      }
      ::close(c);
    }
  }
  bool Chunk(int c, const std::string& data) {
    return Send(c, absl::StrCat(absl::Hex(data.size()), "\r\n", data, "\r\n"));
  }
  bool Send(int c, std::string_view s) {
    while (!s.empty()) {
      const ssize_t n = ::send(c, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      served_ += n;
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  static constexpr char kPad[] = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
  int port_ = 0;  // before fd_, which sets it
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> served_{0};
  std::thread server_;
};

// A scrape of one endless family, streamed and whole: the agent's memory stays
// bounded (by the batch, or by the body bound) and the scrape ends with an
// error that names the target.
TEST_F(OutsideInputE2E, AnEndlessExpositionKeepsMemoryBoundedAndFailsTheScrape) {
  struct Case {
    const char* mode;
    int stream_size;
  };
  for (const Case& c : {Case{"streamed", 1}, Case{"whole", 0}}) {
    SCOPED_TRACE(c.mode);
    base::TestTempDir dir;
    net::testing::StandInServer gw;
    AgentProcess agent(dir);
    EndlessExporter exporter;
    std::ofstream(dir.At("conf.d/prom.conf"))
        << "[[inputs.prom]]\n  urls = [\"" << exporter.URL() << "\"]\n  source = \"endless\"\n"
        << "  interval = \"30s\"\n  stream_size = " << c.stream_size << "\n";
    agent.WriteConf(gw.URL(), "", "", kNoRateLimit);
    agent.Start();
    const std::string failure = "collect from " + exporter.URL();
    const int64_t before = testing::ResidentBytes(agent.Pid());
    const int64_t peak = testing::PeakWhile(agent.Pid(), [&] {
      EXPECT_TRUE(Eventually([&] { return absl::StrContains(agent.Log(), failure); }, 2400))
          << "served " << exporter.Served() << " bytes; log ends "
          << agent.Log().substr(std::max<size_t>(agent.Log().size(), 3000) - 3000);
    });
    std::cerr << c.mode << " endless scrape: served " << exporter.Served() / testing::kMiB
              << " MiB, agent from " << before / testing::kMiB << " to " << peak / testing::kMiB
              << " MiB\n";
    EXPECT_LT(peak - before, 250 * testing::kMiB + kSanitizerSlack);
    // The streamed scrape reads until its deadline. A sanitizer build on a
    // loaded two-core machine parsed only 6.5 MiB in that time, so there the
    // bound shows that it read on rather than failed at once.
    EXPECT_GT(exporter.Served(), (QV_ADDRESS_SANITIZER ? 2 : 24) * testing::kMiB);
    EXPECT_EQ(agent.Stop(), 0) << agent.Log();
  }
}

}  // namespace outside_input_e2e
}  // namespace qv::agent
