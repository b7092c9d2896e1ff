// GET /metrics of the agent's router on a loopback server, asked the way a
// Prometheus scraper asks: each form is decoded with zlib and libprotobuf, the
// text form is checked with promtool.
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/delimited_message_util.h>
#include <poll.h>
#include <unistd.h>
#include <zlib.h>

#include <thread>

#include "absl/status/statusor.h"
#include "gtest/gtest.h"
#include "httpapi/api_metrics.h"
#include "httpapi/loopback_client.h"
#include "httpapi/route_registry.h"
#include "httpapi/serve_loopback.h"
#include "httpapi/setup_router.h"
#include "metrics.pb.h"
#include "metrics/registry.h"
#include "metrics/test_promtool.h"

namespace qv::httpapi {
namespace {

namespace pb = io::prometheus::client;

// Both strings stay empty when the connection fails or no blank line arrives, so the checks on
// head then fail in the test itself.
struct Reply {
  std::string head;  // status line and headers
  std::string body;

  // Matches a whole line between two line ends, case included, so a header with a longer value
  // does not count. The status line has no line end before it and cannot match.
  bool HasHeader(std::string_view line) const {
    return head.find("\r\n" + std::string(line) + "\r\n") != std::string::npos;
  }
};

// Asks for the connection to be closed, so the end of the reply is the end of the stream and no
// length has to be parsed. Each line in `headers` must bring its own CRLF, because the one added
// after them ends the request.
Reply Fetch(int port, const std::string& headers) {
  Reply r;
  const int fd = ConnectLoopback(port);
  if (fd < 0) return r;
  const std::string req = "GET /metrics HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
                          headers + "\r\n";
  if (::write(fd, req.data(), req.size()) != ssize_t(req.size())) {
    ::close(fd);
    return r;
  }
  std::string all;
  char buf[8192];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The ten seconds limit each wait for data, not the whole reply; when they run out, what has
    // arrived so far is split below.
    if (::poll(&p, 1, 10000) != 1) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  const size_t split = all.find("\r\n\r\n");
  if (split == std::string::npos) return r;
  // The head keeps the CRLF of its last header, which HasHeader needs to match that line; the body
  // starts after all four bytes of the separator.
  r.head = all.substr(0, split + 2);
  r.body = all.substr(split + 4);
  return r;
}

// Failures come back as marker text instead of a status, so the comparison that uses the result
// fails and prints the reason.
std::string Gunzip(const std::string& data) {
  z_stream zs{};
  // 15 is the largest window and the added 16 makes zlib accept a gzip wrapper only, so a plain
  // zlib stream is an error.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return "<inflateInit2 failed>";
  std::string out;
  char buf[16384];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  // Each round drains one buffer. Truncated input ends the loop as well: with no progress possible
  // inflate returns Z_BUF_ERROR, not Z_OK.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  // Input left after the end of the stream is refused too, so trailing bytes or a second member
  // cannot pass unnoticed.
  return rc == Z_STREAM_END && zs.avail_in == 0 ? out : "<not one complete gzip member>";
}

// Reads length-prefixed messages until one fails to parse. That is also how the normal end looks,
// so `clean` tells them apart: true at a message boundary, false for a cut or malformed message.
// Empty data gives no families and a true `clean`.
std::vector<pb::MetricFamily> ParseDelimited(const std::string& data, bool* clean) {
  std::vector<pb::MetricFamily> out;
  google::protobuf::io::ArrayInputStream in(data.data(), static_cast<int>(data.size()));
  for (;;) {
    pb::MetricFamily f;
    bool eof = false;
    if (!google::protobuf::util::ParseDelimitedFromZeroCopyStream(&f, &in, &eof)) {
      *clean = eof;
      return out;
    }
    out.push_back(std::move(f));
  }
}

class MetricsRoute : public ::testing::Test {
 protected:
  // Runs once for the suite. The counters outlive each test, so adding in SetUp would turn the
  // expected 3 into 6 by the second test.
  static void SetUpTestSuite() {
    RegisterAPIMetrics();
    static auto* jobs = metrics::NewCounterVec({.Namespace = "quorvel",
                                                .Subsystem = "route_test",
                                                .Name = "jobs_total",
                                                .Help = "Jobs \"done\" by kind.",
                                                .Labels = {"kind"}});
    metrics::MustRegister({jobs});
    jobs->WithLabelValues({"fast"})->Add(3);
    // The line break in the label value makes the two forms differ: protobuf carries it raw, the
    // text form must escape it.
    jobs->WithLabelValues({"slow\nline"})->Add(0.5);
  }

  void SetUp() override {
    // Every test builds its router from an emptied route registry, and TearDown empties it again.
    CleanHTTPHandler();
    HttpServerConf conf;
    server_ = std::make_unique<Server>(SetupRouter(&conf), conf.api);
    absl::StatusOr<int> port = ServeOnLoopback(*server_, &serving_);
    ASSERT_TRUE(port.ok()) << port.status();
    port_ = *port;
  }

  void TearDown() override {
    // Shutdown has to come before the join, since the serving thread returns only once the server
    // stops.
    server_->Shutdown(absl::Seconds(5));
    serving_.join();
    CleanHTTPHandler();
  }

  std::unique_ptr<Server> server_;
  std::thread serving_;
  int port_ = 0;
};

// Ranks delimited protobuf (0.7) over text (0.3) over anything else (0.2), so a route that honours
// weights answers in protobuf.
constexpr const char* kScraperAccept =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited;"
    "q=0.7,text/plain;version=0.0.4;q=0.3,*/*;q=0.2";

TEST_F(MetricsRoute, ServesTheFormTheClientAsksFor) {
  // The headers go out verbatim; the two flags are the form and the compression expected back.
  struct Case {
    const char* name;
    std::string headers;
    bool delimited;
    bool gzip;
  };
  const std::string accept = std::string("Accept: ") + kScraperAccept + "\r\n";
  // The rows cover weights of 0 as refusals, a named gzip refusal winning over a wildcard, and
  // requests for a form the route does not offer, which still get text with status 200.
  const Case cases[] = {
      {"no preference", "", false, false},
      {"scraper", accept + "Accept-Encoding: gzip\r\n", true, true},
      {"scraper without gzip", accept, true, false},
      {"text, gzip refused", "Accept: text/plain;version=0.0.4\r\nAccept-Encoding: gzip;q=0\r\n",
       false, false},
      {"protobuf refused",
       "Accept: application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
       "encoding=delimited;q=0, text/plain;q=0.5\r\n",
       false, false},
      {"protobuf of another encoding",
       "Accept: application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
       "encoding=text\r\n",
       false, false},
      {"any type, gzip among others", "Accept: */*\r\nAccept-Encoding: deflate, gzip;q=0.5\r\n",
       false, true},
      {"OpenMetrics only, any encoding",
       "Accept: application/openmetrics-text; version=1.0.0\r\nAccept-Encoding: *\r\n", false,
       true},
      {"gzip refused over a wildcard", "Accept-Encoding: *, gzip;q=0\r\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply r = Fetch(port_, c.headers);
    // A failed assertion here ends the whole test, so the remaining rows are not tried.
    ASSERT_NE(r.head.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << r.head;
    EXPECT_EQ(r.HasHeader("Content-Encoding: gzip"), c.gzip) << r.head;
    const std::string body = c.gzip ? Gunzip(r.body) : r.body;
    if (c.delimited) {
      EXPECT_TRUE(r.HasHeader(
          "Content-Type: application/vnd.google.protobuf; "
          "proto=io.prometheus.client.MetricFamily; encoding=delimited"))
          << r.head;
      bool clean = false;
      const auto families = ParseDelimited(body, &clean);
      EXPECT_TRUE(clean) << "a message did not parse";
      const pb::MetricFamily* jobs = nullptr;
      // Searched by name, because the API's own metrics are registered as well and the position is
      // not fixed.
      for (const auto& f : families) {
        if (f.name() == "quorvel_route_test_jobs_total") jobs = &f;
      }
      ASSERT_NE(jobs, nullptr);
      EXPECT_EQ(jobs->type(), pb::COUNTER);
      EXPECT_EQ(jobs->help(), "Jobs \"done\" by kind.");
      // Guards the indexed reads below, which also expect "fast" before "slow\nline".
      ASSERT_EQ(jobs->metric_size(), 2);
      EXPECT_EQ(jobs->metric(0).label(0).value(), "fast");
      EXPECT_EQ(jobs->metric(0).counter().value(), 3);
      EXPECT_EQ(jobs->metric(1).label(0).value(), "slow\nline");
      EXPECT_EQ(jobs->metric(1).counter().value(), 0.5);
    } else {
      EXPECT_TRUE(r.HasHeader("Content-Type: text/plain; version=0.0.4; charset=utf-8")) << r.head;
      // One contiguous search also proves that help, type and samples stand together in this
      // order. Quotes in the help stay as they are, while the label's line break appears as a
      // backslash and an n.
      EXPECT_NE(body.find("# HELP quorvel_route_test_jobs_total Jobs \"done\" by kind.\n"
                          "# TYPE quorvel_route_test_jobs_total counter\n"
                          "quorvel_route_test_jobs_total{kind=\"fast\"} 3\n"
                          "quorvel_route_test_jobs_total{kind=\"slow\\nline\"} 0.5\n"),
                std::string::npos)
          << body;
    }
  }
}

TEST_F(MetricsRoute, TextPassesPromtool) {
  if (!metrics::HavePromtool()) GTEST_SKIP() << "promtool is not installed (scripts/deps.sh)";
  const Reply r = Fetch(port_, "Accept-Encoding: gzip\r\n");
  // Checked first, so that a reply sent uncompressed is reported as such and not as a promtool
  // fault on Gunzip's marker text.
  ASSERT_TRUE(r.HasHeader("Content-Encoding: gzip")) << r.head;
  const metrics::PromtoolResult check = metrics::RunPromtool(Gunzip(r.body));
  EXPECT_EQ(check.faults, "") << check.output;
}

}  // namespace
}  // namespace qv::httpapi
