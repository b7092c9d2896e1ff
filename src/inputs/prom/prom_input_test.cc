#include "inputs/prom/prom_input.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "absl/strings/str_split.h"
#include "absl/time/clock.h"
#include "base/install_paths.h"
#include "base/sanitizers.h"
#include "base/test_temp_dir.h"
#include "inputs/prom/recording_feeder.h"
#include "net/testing/stand_in_server.h"

namespace qv::inputs::prom {
namespace {

// The up values fed, in order, as "instance=up".
std::vector<std::string> Ups(const std::vector<Fed>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) {
    for (const auto& p : c.points) {
      if (p->Name() == "collector") {
        out.push_back(p->GetTag("instance") + "=" + std::to_string(*p->GetI("up")));
      }
    }
  }
  return out;
}

size_t MetricPoints(const std::vector<Fed>& calls) {
  size_t n = 0;
  for (const auto& c : calls) {
    for (const auto& p : c.points) n += p->Name() != "collector";
  }
  return n;
}

std::shared_ptr<PromInput> NewInput(std::shared_ptr<RecordingFeeder> feeder,
                                    std::vector<std::string> urls, int stream_size = 0) {
  auto in = std::make_shared<PromInput>();
  in->feeder = feeder;
  in->Config().urls = std::move(urls);
  in->Config().stream_size = stream_size;
  in->Config().interval = absl::Milliseconds(500);
  return in;
}

const std::string kText =
    "# TYPE a_total counter\na_total{code=\"200\"} 5\n"
    "# TYPE b_g gauge\nb_g 1\n"
    "# TYPE c_s summary\nc_s{quantile=\"0.5\"} 1\nc_s_sum 2\nc_s_count 3\n";

TEST(PromInput, UnreachableSourceGetsUpZeroOthersAreFed) {
  net::testing::StandInServer good;
  good.Script("/metrics", {{200, {}, kText}});
  auto feeder = std::make_shared<RecordingFeeder>();
  auto in = NewInput(feeder, {"http://127.0.0.1:1/metrics", good.URL() + "/metrics"});
  ASSERT_TRUE(in->Init().ok());
  ASSERT_TRUE(in->Collect().ok());
  auto calls = feeder->Calls();
  std::string host = "127.0.0.1:" + std::to_string(good.port());
  EXPECT_EQ(Ups(calls), (std::vector<std::string>{"127.0.0.1:1=0", host + "=1"}));
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].points[0]->Name(), "collector") << "the up point goes first";
  EXPECT_EQ(calls[2].options.source, "prom.prom");
  EXPECT_EQ(calls[2].points.size(), 4u);
  for (const auto& p : calls[2].points) {
    EXPECT_EQ(p->GetTag("instance"), host);
    EXPECT_EQ(p->GetTag("host"), "") << "loopback gives no host tag";
  }
}

TEST(PromInput, StreamingFeedsEachBatchWithAnUpPoint) {
  net::testing::StandInServer srv;
  srv.Script("/m", {{200, {}, kText}});
  auto feeder = std::make_shared<RecordingFeeder>();
  auto in = NewInput(feeder, {srv.URL() + "/m"}, 1);
  ASSERT_TRUE(in->Init().ok());
  ASSERT_TRUE(in->Collect().ok());
  auto calls = feeder->Calls();
  EXPECT_EQ(Ups(calls).size(), 3u);
  EXPECT_EQ(MetricPoints(calls), 4u);
}

TEST(PromInput, BadAnswersGiveUpZero) {
  // A target that never answers within the interval, one that announces a
  // gigabyte, one whose text is malformed.
  net::testing::StandInServer srv;
  net::testing::ScriptedReply slow{200, {}, kText};
  slow.delay = absl::Seconds(2);
  srv.Script("/slow", {slow});
  srv.Script("/bad", {{200, {}, "a 1 2 3\n"}});
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t len = sizeof sa;
  getsockname(ls, reinterpret_cast<sockaddr*>(&sa), &len);
  listen(ls, 4);
  std::thread huge([ls] {
    int c = accept(ls, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    (void)!read(c, buf, sizeof buf);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n";
    (void)!write(c, head.data(), head.size());
    std::string junk(1 << 16, 'a');
    // Writes until the client hangs up.
    while (write(c, junk.data(), junk.size()) > 0) {
    }
    close(c);
  });
  std::string huge_url = "http://127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + "/metrics";
  signal(SIGPIPE, SIG_IGN);

  auto feeder = std::make_shared<RecordingFeeder>();
  auto in = NewInput(feeder, {srv.URL() + "/slow", huge_url, srv.URL() + "/bad"});
  in->Config().interval = absl::Milliseconds(300);
  ASSERT_TRUE(in->Init().ok());
  absl::Time start = absl::Now();
  ASSERT_TRUE(in->Collect().ok());
  EXPECT_LT(absl::Now() - start, absl::Seconds(2)) << "the slow target is cut at the interval";
  auto ups = Ups(feeder->Calls());
  ASSERT_EQ(ups.size(), 3u);
  for (const auto& u : ups) EXPECT_TRUE(u.ends_with("=0")) << u;
  EXPECT_EQ(MetricPoints(feeder->Calls()), 0u);
  huge.join();
  close(ls);
}

TEST(PromInput, FileSourceAndInstanceTags) {
  base::TestTempDir dir;
  std::string path = dir.path().string() + "/m.prom";
  std::ofstream(path) << kText;
  auto feeder = std::make_shared<RecordingFeeder>();
  auto in = NewInput(feeder, {path});
  in->Config().tags = {{"env", "t"}};
  ASSERT_TRUE(in->Init().ok());
  ASSERT_TRUE(in->Collect().ok());
  auto calls = feeder->Calls();
  EXPECT_EQ(Ups(calls), std::vector<std::string>{":0=1"});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].points[0]->GetTag("env"), "t");
  EXPECT_EQ(calls[1].points[0]->GetTag("env"), "t");
}

TEST(PromInput, DecodeConfig) {
  PromInput in;
  ASSERT_TRUE(in.DecodeConfig(R"(
    urls = ["http://127.0.0.1:9100/metrics"]
    interval = "10s"
    stream_size = 0
    source = "node"
    [[measurements]]
      prefix = "etcd_network_"
      name = "etcd_network"
    [auth]
      type = "bearer_token"
      token_file = "/tmp/t"
    [tags_rename]
      overwrite_exist_tags = true
      [tags_rename.mapping]
        a = "b"
    [ignore_tag_kv_match]
      code = ["^5"]
  )")
                  .ok());
  EXPECT_EQ(in.Config().interval, absl::Seconds(10));
  EXPECT_EQ(in.Config().stream_size, 0);
  EXPECT_EQ(in.Config().source, "node");
  ASSERT_EQ(in.Config().measurements.size(), 1u);
  EXPECT_EQ(in.Config().measurements[0].Name, "etcd_network");
  EXPECT_EQ(in.Config().auth.at("token_file"), "/tmp/t");
  EXPECT_TRUE(in.Config().tags_rename->OverwriteExistTags);
  EXPECT_EQ(in.Config().ignore_tag_kv_match.at("code").size(), 1u);
  EXPECT_FALSE(in.DecodeConfig("interval = 5").ok());
  EXPECT_FALSE(in.DecodeConfig("interval = \"soon\"").ok());
}

TEST(Scraper, BearerTokenFileIsReadForEveryRequestAndHeadersOverride) {
  base::TestTempDir dir;
  std::string tf = dir.path().string() + "/token";
  std::ofstream(tf) << "first\n";
  net::testing::StandInServer srv;
  srv.Script("/m", {{200, {}, kText}});
  auto pm = Prom::NewProm({[&](ScrapeOptions& o) {
    o.auth = {{"type", "bearer_token"}, {"token_file", tf}};
  }});
  ASSERT_TRUE(pm.ok());
  ASSERT_TRUE((*pm)->CollectFromHTTPV2(srv.URL() + "/m").ok());
  std::ofstream(tf) << "second";
  ASSERT_TRUE((*pm)->CollectFromHTTPV2(srv.URL() + "/m").ok());
  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(*net::HeaderValue(reqs[0].headers, "Authorization"), "Bearer first");
  EXPECT_EQ(*net::HeaderValue(reqs[1].headers, "Authorization"), "Bearer second");

  (*pm)->Option().http_headers = {{"Authorization", "Basic x"}};
  auto req = (*pm)->GetReq("http://x/");
  EXPECT_EQ(*net::HeaderValue(req->headers, "Authorization"), "Basic x");

  (*pm)->Option().auth = {{"type", "bearer_token"}};
  auto r = (*pm)->CollectFromHTTPV2(srv.URL() + "/m");
  EXPECT_EQ(std::string(r.status().message()), "collect from " + srv.URL() + "/m: invalid token");
  (*pm)->Option().auth = {{"type", "bearer_token"}, {"token_file", dir.path().string() + "/none"}};
  r = (*pm)->CollectFromHTTPV2(srv.URL() + "/m");
  EXPECT_EQ(std::string(r.status().message()),
            "collect from " + srv.URL() + "/m: invalid token file");
  // Without a type no authorisation is sent.
  (*pm)->Option().auth = {{"token", "t"}};
  (*pm)->Option().http_headers.clear();
  EXPECT_FALSE(net::HeaderValue((*pm)->GetReq("http://x/")->headers, "Authorization"));
}

TEST(Scraper, OptionsAndEmptyAnswers) {
  auto pm = Prom::NewProm({WithTimeout(absl::Seconds(2))});
  ASSERT_TRUE(pm.ok());
  EXPECT_EQ((*pm)->Option().timeout, absl::Seconds(3));
  pm = Prom::NewProm({WithTimeout(absl::Seconds(5)), WithMaxBatchCallback(0, nullptr)});
  EXPECT_EQ((*pm)->Option().timeout, absl::Seconds(5));
  EXPECT_EQ((*pm)->Option().stream_size, 0);

  net::testing::StandInServer srv;
  srv.Script("/404", {{404, {}, ""}});
  auto r = (*pm)->CollectFromHTTPV2(srv.URL() + "/404");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());

  auto ign = Prom::NewProm({[](ScrapeOptions& o) { o.ignore_req_err = true; }});
  r = (*ign)->CollectFromHTTPV2("http://127.0.0.1:1/");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());

  auto bad = Prom::NewProm({[](ScrapeOptions& o) {
    o.tls_open = true;
    o.cacert_files = {"/nonexistent/ca.pem"};
  }});
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(std::string(bad.status().message()).starts_with("could not load tlsConfig "));
}

TEST(Scraper, UnixSocket) {
  base::TestTempDir dir;
  std::string sock = dir.path().string() + "/s";
  int ls = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  strcpy(sa.sun_path, sock.c_str());
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  listen(ls, 1);
  std::string host_seen;
  std::thread srv([&] {
    int c = accept(ls, nullptr, nullptr);
    char buf[4096];
    ssize_t n = read(c, buf, sizeof buf);
    std::string req(buf, n > 0 ? n : 0);
    size_t h = req.find("Host: ");
    if (h != std::string::npos) host_seen = req.substr(h + 6, req.find("\r\n", h) - h - 6);
    std::string resp = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kText.size()) +
                       "\r\nConnection: close\r\n\r\n" + kText;
    (void)!write(c, resp.data(), resp.size());
    close(c);
  });
  auto pm = Prom::NewProm({[&](ScrapeOptions& o) { o.uds_path = sock; }});
  auto r = (*pm)->CollectFromHTTPV2("http://exporter.example:9100/metrics");
  srv.join();
  close(ls);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->size(), 4u);
  EXPECT_EQ(host_seen, "exporter.example:9100");
}

TEST(Scraper, HTTPSWithTheGivenCAOnly) {
  base::TestTempDir dir;
  net::testing::TestCert cert = net::testing::MakeTestCert(dir.path().string());
  net::testing::StandInServer srv(&cert);
  srv.Script("/m", {{200, {}, kText}});
  auto ok = Prom::NewProm({[&](ScrapeOptions& o) {
    o.tls_open = true;
    o.cacert_files = {"", cert.cert_file};
  }});
  ASSERT_TRUE(ok.ok()) << ok.status();
  auto r = (*ok)->CollectFromHTTPV2(srv.URL() + "/m");
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->size(), 4u);
  // Without the CA the self-signed peer is refused.
  auto plain = Prom::NewProm({});
  EXPECT_FALSE((*plain)->CollectFromHTTPV2(srv.URL() + "/m").ok());
}

// The feed calls of one streaming collection of the server's "/m".
std::vector<Fed> CollectStreamedOnce(const net::testing::StandInServer& srv) {
  auto feeder = std::make_shared<RecordingFeeder>();
  auto in = NewInput(feeder, {srv.URL() + "/m"}, 1);
  EXPECT_TRUE(in->Init().ok());
  EXPECT_TRUE(in->Collect().ok());
  return feeder->Calls();
}

TEST(PromInput, StreamingFailurePartWayKeepsEarlierBatches) {
  net::testing::StandInServer srv;
  srv.Script("/m", {{200, {}, "# TYPE a_x gauge\na_x 1\n# TYPE b_x gauge\nb_x oops\n"}});
  auto calls = CollectStreamedOnce(srv);
  std::string host = "127.0.0.1:" + std::to_string(srv.port());
  EXPECT_EQ(Ups(calls), (std::vector<std::string>{host + "=1", host + "=0"}));
  EXPECT_EQ(MetricPoints(calls), 1u);
}

TEST(PromInput, StreamingBodyCutShortKeepsTheBatchesBeforeTheCut) {
  net::testing::StandInServer srv;
  // Each answer sends the pieces from the first; the last ends mid-line.
  std::vector<std::string> pieces = {"# TYPE a_x gauge\na_x 1\n", "# TYPE b_x gauge\nb_x 2\n",
                                     "# TYPE c_x gauge\nc_x 3\n", "# TYPE d_x gauge\nd_x 4"};
  srv.Script("/m", {net::testing::ScriptedReply{.chunked = true,
                                                .body_stream =
                                                    [pieces, next = size_t{0}](
                                                        std::string* piece) mutable {
                                                      *piece = pieces[next++];
                                                      return next < pieces.size();
                                                    },
                                                .cut_short = true}});
  auto calls = CollectStreamedOnce(srv);
  std::string host = "127.0.0.1:" + std::to_string(srv.port());
  EXPECT_EQ(Ups(calls), (std::vector<std::string>{host + "=1", host + "=1", host + "=1",
                                                  host + "=0"}));
  EXPECT_EQ(MetricPoints(calls), 3u) << "d_x was never finished";

  size_t handed_over = 0;
  auto scraper = Prom::NewProm({WithMaxBatchCallback(1, [&](std::vector<point::PointRef> pts) {
    handed_over += pts.size();
    return absl::OkStatus();
  })});
  ASSERT_TRUE(scraper.ok());
  auto cut = (*scraper)->CollectFromHTTPV2(srv.URL() + "/m");
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.status().message(), "collect from " + srv.URL() + "/m: read: EOF");
  EXPECT_EQ(handed_over, 3u);
}

// Resident bytes of this process, from /proc/self/status.
int64_t ResidentBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}

// Keeps no point: marks the series each point stands for (its value is the
// series number) and notes the highest resident size seen at a feed.
class SeriesCountingFeeder : public Feeder {
 public:
  explicit SeriesCountingFeeder(size_t series) : seen(series, 0) {}
  absl::Status Feed(point::Category, std::vector<point::PointRef> points,
                    const FeedOptions&) override {
    for (const auto& p : points) {
      if (p->Name() == "collector") {
        ups += *p->GetI("up");
        continue;
      }
      for (const auto& f : p->Fields()) {
        std::optional<double> v = p->GetF(f->key);
        if (v.has_value() && *v >= 0 && *v < static_cast<double>(seen.size())) {
          ++seen[static_cast<size_t>(*v)];
        } else {
          ++strays;
        }
      }
    }
    peak_rss = std::max(peak_rss, ResidentBytes());
    return absl::OkStatus();
  }
  void FeedLastError(const std::string& err, const std::string&, const std::string&,
                     const std::vector<point::Category>&) override {
    last_error = err;
  }
  std::vector<uint8_t> seen;
  int64_t strays = 0;
  int64_t ups = 0;
  int64_t peak_rss = 0;
  std::string last_error;
};

// An exposition far above the whole-text bound is made while it is sent and
// parsed while it arrives: every series is fed once, and the process grows by
// far less than the text (the bound below is a quarter of it; holding the
// body alone would take all of it).
TEST(PromInput, StreamingScrapeOfAnExpositionAbove64MiBKeepsMemoryBounded) {
  constexpr int kFamilies = 20000;
  constexpr int kSamples = 10;
  constexpr int kFamiliesPerPiece = 16;
  const std::string help(3500, 'h');
  auto family = std::make_shared<int>(0);
  auto sent = std::make_shared<uint64_t>(0);
  net::testing::StandInServer srv;
  srv.KeepRecords(false);
  srv.Script("/big", {net::testing::ScriptedReply{
                         .chunked = true,
                         .body_stream =
                             [=](std::string* piece) {
                               for (int k = 0; k < kFamiliesPerPiece && *family < kFamilies; ++k) {
                                 int f = (*family)++;
                                 std::string name = absl::StrCat("big_f", f);
                                 absl::StrAppend(piece, "# HELP ", name, " ", help, "\n# TYPE ",
                                                 name, " gauge\n");
                                 for (int s = 0; s < kSamples; ++s) {
                                   absl::StrAppend(piece, name, "{s=\"", s, "\"} ",
                                                   f * kSamples + s, "\n");
                                 }
                               }
                               *sent += piece->size();
                               return *family < kFamilies;
                             }}});
  auto feeder = std::make_shared<SeriesCountingFeeder>(kFamilies * kSamples);
  auto in = std::make_shared<PromInput>();
  in->feeder = feeder;
  in->Config().urls = {srv.URL() + "/big"};
  in->Config().stream_size = 1;
  in->Config().interval = absl::Minutes(5);
  ASSERT_TRUE(in->Init().ok());
  int64_t before = ResidentBytes();
  ASSERT_TRUE(in->Collect().ok());
  EXPECT_EQ(feeder->last_error, "");
  EXPECT_GT(*sent, uint64_t{64} << 20);
  EXPECT_EQ(feeder->strays, 0);
  size_t missing = std::count(feeder->seen.begin(), feeder->seen.end(), 0);
  size_t twice = std::count_if(feeder->seen.begin(), feeder->seen.end(),
                               [](uint8_t n) { return n > 1; });
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(twice, 0u);
  EXPECT_EQ(feeder->ups, kFamilies) << "one up point per batch";
  int64_t growth = feeder->peak_rss - before;
  std::cout << "exposition " << (*sent >> 20) << " MiB, resident growth " << (growth >> 20)
            << " MiB\n";
  if (!QV_ADDRESS_SANITIZER) {  // its quarantine keeps freed blocks resident
    EXPECT_LT(growth, static_cast<int64_t>(*sent / 4));
  }
}

TEST(PromInput, OutputModeWritesRawTextWithinTheLimit) {
  base::TestTempDir dir;
  net::testing::StandInServer srv;
  srv.Script("/m", {{200, {}, kText}});
  auto feeder = std::make_shared<RecordingFeeder>();
  auto in = NewInput(feeder, {srv.URL() + "/m", srv.URL() + "/m"});
  std::string out = dir.path().string() + "/out.prom";
  in->Config().output = out;
  in->Config().max_file_size = static_cast<int64_t>(kText.size() * 2);
  ASSERT_TRUE(in->Init().ok());
  ASSERT_TRUE(in->Collect().ok());
  ASSERT_TRUE(in->Collect().ok()) << "the file is removed first";
  std::stringstream got;
  got << std::ifstream(out).rdbuf();
  EXPECT_EQ(got.str(), kText + kText);
  EXPECT_TRUE(feeder->Calls().empty());

  in->Config().max_file_size = static_cast<int64_t>(kText.size() * 2 - 1);
  EXPECT_EQ(std::string(in->WriteMetricText2File().message()),
            "file size is too large, max: " + std::to_string(kText.size() * 2 - 1) +
                ", got: " + std::to_string(kText.size() * 2));
  auto pm = Prom::NewProm({[&](ScrapeOptions& o) {
    o.output = out;
    o.max_file_size = 10;
  }});
  EXPECT_EQ(std::string((*pm)->WriteMetricText2File(srv.URL() + "/m").message()),
            "content length is too large to handle, max: 10, got: more than 10");
  EXPECT_EQ(std::string((*pm)->WriteMetricText2File("/etc/passwd").message()),
            "url is neither http nor https");
  EXPECT_EQ(OutputPath("x.prom"), base::InstallDir() + "/x.prom");
}

TEST(PromInput, RunStopsOnTerminateTwiceAndPauses) {
  net::testing::StandInServer srv;
  srv.Script("/m", {{200, {}, kText}});
  auto feeder = std::make_shared<RecordingFeeder>();
  auto in = NewInput(feeder, {srv.URL() + "/m"});
  in->Config().interval = absl::Milliseconds(100);
  ASSERT_TRUE(in->Pause().ok());
  std::thread run([&] { in->Run(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_TRUE(feeder->Calls().empty()) << "paused";
  ASSERT_TRUE(in->Resume().ok());
  for (int i = 0; i < 1000 && feeder->Calls().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(feeder->Calls().empty());
  in->Terminate();
  in->Terminate();
  run.join();
}

TEST(PromInput, ProtectModeClampsTheInterval) {
  for (auto [given, want] : {std::pair{absl::Milliseconds(500), absl::Seconds(1)},
                             std::pair{absl::Minutes(10), absl::Minutes(5)}}) {
    auto in = NewInput(std::make_shared<RecordingFeeder>(), {});
    in->Config().interval = given;
    in->protect_mode = true;
    in->Terminate();
    in->Run();
    EXPECT_EQ(in->Config().interval, want);
  }
  auto in = NewInput(std::make_shared<RecordingFeeder>(), {});
  in->Config().interval = absl::ZeroDuration();
  in->Terminate();
  in->Run();
  EXPECT_EQ(in->Config().interval, absl::Seconds(30)) << "a non-positive interval falls back";
}

// The points a text gives, counted without our parser: one per sample line,
// except that a summary's or histogram's _sum and _count lines make one
// point together and non-finite plain values make none.
size_t ExpectedPoints(const std::string& text) {
  std::map<std::string, std::string> types;
  size_t n = 0;
  for (absl::string_view line : absl::StrSplit(text, '\n')) {
    std::string l(line);
    if (l.empty()) continue;
    if (l.starts_with("# TYPE ")) {
      std::vector<std::string> parts = absl::StrSplit(l, ' ');
      types[parts[2]] = parts[3];
      continue;
    }
    if (l[0] == '#') continue;
    std::string name = l.substr(0, l.find_first_of("{ "));
    std::string value = l.substr(l.rfind(' ') + 1);
    auto base_type = [&](const std::string& suffix) -> std::string {
      if (!name.ends_with(suffix)) return "";
      auto it = types.find(name.substr(0, name.size() - suffix.size()));
      return it == types.end() ? "" : it->second;
    };
    std::string t = types.count(name) ? types[name] : "";
    bool agg = base_type("_sum") == "summary" || base_type("_sum") == "histogram";
    bool cnt = base_type("_count") == "summary" || base_type("_count") == "histogram";
    if (agg) continue;
    if (cnt) {
      ++n;
      continue;
    }
    double v = std::strtod(value.c_str(), nullptr);
    if (t == "summary") {
      n += !std::isnan(v);
      continue;
    }
    if (base_type("_bucket") == "histogram") {
      ++n;
      continue;
    }
    n += std::isfinite(v);
  }
  return n;
}

// A socket bound to a free loopback port, and the port.
int BoundLoopbackSocket(int* port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return s;
}

// Answers GET /t<i> with one gauge v{t="<i>"} over a connection of its own,
// holding every answer until `hold` requests wait at once (or a generous
// deadline passes), and records the most requests seen in flight.
class GatheringServer {
 public:
  explicit GatheringServer(int hold) : hold_(hold), ls_(BoundLoopbackSocket(&port_)) {
    listen(ls_, 128);
    accepter_ = std::thread([this] {
      for (;;) {
        int c = accept(ls_, nullptr, nullptr);
        if (c < 0) return;
        std::lock_guard<std::mutex> lock(mu_);
        conns_.emplace_back([this, c] { Serve(c); });
      }
    });
  }
  ~GatheringServer() {
    shutdown(ls_, SHUT_RDWR);
    close(ls_);
    accepter_.join();
    for (auto& t : conns_) t.join();
  }
  std::string URL(int i) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/t" + std::to_string(i);
  }
  int MostInFlight() {
    std::lock_guard<std::mutex> lock(mu_);
    return most_;
  }

 private:
  void Serve(int c) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
    }
    const size_t at = req.find("/t") + 2;
    const std::string target = req.substr(at, req.find(' ', at) - at);
    {
      std::unique_lock<std::mutex> lock(mu_);
      most_ = std::max(most_, ++in_flight_);
      if (in_flight_ >= hold_) released_ = true;
      cv_.notify_all();
      cv_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
      released_ = true;  // only the first round is held
      --in_flight_;
    }
    const std::string body = "# TYPE v gauge\nv{t=\"" + target + "\"} " + target + "\n";
    const std::string reply = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)!write(c, reply.data(), reply.size());
    close(c);
  }

  const int hold_;
  int port_ = 0;
  const int ls_;
  std::thread accepter_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::thread> conns_;
  int in_flight_ = 0;
  int most_ = 0;
  bool released_ = false;
};

TEST(PromInput, ManyTargetsAreScrapedAtOnceUpToTheBoundAndFedInTheirOrder) {
  for (int stream_size : {0, 1}) {
    SCOPED_TRACE(stream_size);
    constexpr int kTargets = 3 * kConcurrentScrapes + 5;
    GatheringServer srv(kConcurrentScrapes);
    std::vector<std::string> urls;
    for (int i = 0; i < kTargets; ++i) urls.push_back(srv.URL(i));
    auto feeder = std::make_shared<RecordingFeeder>();
    auto in = NewInput(feeder, urls, stream_size);
    in->Config().interval = absl::Seconds(60);
    ASSERT_TRUE(in->Init().ok());
    ASSERT_TRUE(in->Collect().ok());
    EXPECT_EQ(srv.MostInFlight(), kConcurrentScrapes);
    // Per target: its up point, then its gauge, target after target.
    std::vector<std::string> fed;
    for (const auto& c : feeder->Calls()) {
      for (const auto& p : c.points) {
        fed.push_back(p->Name() == "collector" ? "up=" + std::to_string(*p->GetI("up"))
                                               : "t" + p->GetTag("t"));
      }
    }
    std::vector<std::string> want;
    for (int i = 0; i < kTargets; ++i) {
      want.push_back("up=1");
      want.push_back("t" + std::to_string(i));
    }
    if (stream_size > 0) {  // a batch, then its up point
      for (size_t i = 0; i < want.size(); i += 2) std::swap(want[i], want[i + 1]);
    }
    EXPECT_EQ(fed, want);
  }
}

TEST(PromInput, ScrapesARealNodeExporter) {
  const char* bin = "/usr/bin/prometheus-node-exporter";
  if (access(bin, X_OK) != 0) GTEST_SKIP() << "prometheus-node-exporter is not installed";
  // A free loopback port.
  int port = 0;
  close(BoundLoopbackSocket(&port));
  std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port);
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    dup2(devnull, 1);
    // A few stable collectors keep the text the same from one scrape to the next.
    execl(bin, bin, listen.c_str(), "--collector.disable-defaults", "--collector.loadavg",
          "--collector.meminfo", "--collector.stat", "--collector.uname", nullptr);
    _exit(127);
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/metrics";
  auto client = net::Cli(nullptr);
  std::string text;
  for (int i = 0; i < 100 && text.empty(); ++i) {
    net::Request r;
    r.url = url;
    auto resp = client->Do(r);
    if (resp.ok() && resp->status_code == 200)
      text = resp->body;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(text.empty()) << "node exporter did not answer";

  for (int stream : {0, 1}) {
    auto feeder = std::make_shared<RecordingFeeder>();
    auto in = NewInput(feeder, {url}, stream);
    // The interval is also the scrape's time-out: a loaded machine can take
    // longer than a fraction of a second for the exporter's whole text.
    in->Config().interval = absl::Seconds(2);
    std::thread run([&] { in->Run(); });
    // A loaded machine may take seconds to start the input and scrape.
    for (const absl::Time deadline = absl::Now() + absl::Seconds(60); absl::Now() < deadline;) {
      size_t ups = 0;
      for (const auto& u : Ups(feeder->Calls())) ups += u.ends_with("=1");
      if (ups >= (stream ? 60u : 2u)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    in->Terminate();
    run.join();
    auto calls = feeder->Calls();
    // The first cycle's points all carry that cycle's time.
    size_t first = 0;
    int64_t first_time = -1;
    for (const auto& c : calls) {
      for (const auto& p : c.points) {
        if (p->Name() == "collector") continue;
        if (first_time < 0) first_time = p->UnixNano();
        first += p->UnixNano() == first_time;
      }
    }
    EXPECT_EQ(first, ExpectedPoints(text)) << "stream_size=" << stream;
    EXPECT_GE(Ups(calls).size(), 2u) << "scraped every interval";
    bool has_load = false;
    for (const auto& c : calls) {
      for (const auto& p : c.points) {
        if (p->Name() == "node" && p->GetF("load1")) has_load = true;
      }
    }
    EXPECT_TRUE(has_load);
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace qv::inputs::prom
