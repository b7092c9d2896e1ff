// POST /v1/write/<category> over a real loopback server into a recording
// feed: encodings, compressions, query switches, bounds and bad input.
#include "httpapi/write_api.h"

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/test_temp_dir.h"
#include "gtest/gtest.h"
#include "httpapi/api_metrics.h"
#include "httpapi/loopback_client.h"
#include "httpapi/route_registry.h"
#include "httpapi/serve_loopback.h"
#include "httpapi/setup_router.h"
#include "point/decoder.h"
#include "point/encoder.h"
#include "point/json_point.h"
#include "point/point.h"

namespace qv::httpapi {
namespace {

// One Feed call as it arrived. The options are kept by value because Feed gets them by reference,
// so a test can read them after the request has ended.
struct FeedCall {
  point::Category category;
  std::vector<point::PointRef> points;
  WriteFeedOptions options;
};

// Stands in for the real feed. Feed runs on the server's side while the test body reads from its
// own thread, so the mutex guards both the list of calls and the status to return.
class RecordingFeed final : public IAPIWrite {
 public:
  absl::Status Feed(point::Category category, std::vector<point::PointRef> points,
                    const WriteFeedOptions& options) override {
    std::lock_guard<std::mutex> lock(mu_);
    // The call is recorded before the status is returned, so a feed told to fail still counts the
    // call; FeedThatCannotStoreGets503 relies on that.
    calls_.push_back({category, std::move(points), options});
    return fail_;
  }
  // Returns a copy made under the lock, so the caller can walk it without locking. Later calls do
  // not show up in it; a test must ask again after the next Post.
  std::vector<FeedCall> Calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  // Forgets the calls but keeps the status set by FailWith.
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
  }
  // The status stays in force for the following calls until another one is set.
  void FailWith(absl::Status s) {
    std::lock_guard<std::mutex> lock(mu_);
    fail_ = std::move(s);
  }

 private:
  std::mutex mu_;
  std::vector<FeedCall> calls_;
  // A default absl::Status is OK, so the feed accepts everything until FailWith is called.
  absl::Status fail_;
};

// Compresses in one call. window_bits picks the wrapping as zlib defines it: MAX_WBITS gives a
// zlib header, the negative value raw deflate, and 16 more than MAX_WBITS a gzip header and
// trailer.
std::string Deflate(std::string_view plain, int window_bits) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY),
            Z_OK);
  // deflateBound needs the initialised stream, since the bound depends on its settings. With that
  // much room a single Z_FINISH call must reach Z_STREAM_END, so no output loop is needed.
  std::string out(deflateBound(&s, plain.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  s.avail_in = static_cast<uInt>(plain.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  // The bound is a worst case; the unused tail has to go, or it would be sent as trailing bytes of
  // the body.
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}
std::string Gzip(std::string_view plain) { return Deflate(plain, 16 + MAX_WBITS); }
std::string Zstd(std::string_view plain) {
  // Room for the worst case, so one call is enough; the size it returns then cuts the string to
  // the bytes written.
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 3));
  return out;
}
// Through the brotli tool, an independent encoder.
std::string Brotli(std::string_view plain) {
  base::TestTempDir dir;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command below reads it.
  std::ofstream(dir.At("in"), std::ios::binary) << plain;
  const std::string cmd = "brotli -c " + dir.At("in") + " > " + dir.At("out");
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::stringstream ss;
  ss << std::ifstream(dir.At("out"), std::ios::binary).rdbuf();
  return ss.str();
}

// Parses line protocol straight through the point library, to give the expected points without
// going through the server. A parse error marks the test as failed and yields an empty list
// instead of reading the value of a failed StatusOr.
std::vector<point::PointRef> LP(std::string_view text) {
  auto pts = point::ParseLPPoints(text, nullptr);
  EXPECT_TRUE(pts.ok()) << pts.status();
  return pts.ok() ? *pts : std::vector<point::PointRef>{};
}
std::string Encode(std::string_view lp, point::Encoding enc) {
  auto pts = LP(lp);
  // This form does not go through an encoder: it is the JSON marshaller run over points that carry
  // the protobuf flag, so the flag must be set on each point first.
  if (enc == point::Encoding::kPBJSON) {
    for (auto& p : pts) p->SetFlag(point::FlagProtobuf);
    return *point::MarshalJSONPoints(pts);
  }
  auto e = point::GetEncoder({point::WithEncEncoding(enc)});
  auto parts = e->Encode(pts);
  point::PutEncoder(std::move(e));
  // The encoder returns a list of parts. A request has one body, so the points must all have
  // landed in a single part.
  EXPECT_TRUE(parts.ok() && parts->size() == 1);
  return parts.ok() && !parts->empty() ? parts->front() : "";
}

// A status of 0 means no full head arrived: the connection failed, closed or timed out. If the
// head came but the body was cut short, status and head are set and body stays empty.
struct HttpReply {
  int status = 0;
  std::string head;
  std::string body;
};

// Reads one reply (Content-Length framed) from a blocking socket.
HttpReply ReadReply(int fd) {
  std::string in;
  char buf[8192];
  HttpReply r;
  // The total length of the reply in bytes; npos until the head has been read, which also keeps
  // the head from being parsed twice.
  size_t need = std::string::npos;
  while (true) {
    size_t end = in.find("\r\n\r\n");
    if (end != std::string::npos && need == std::string::npos) {
      r.head = in.substr(0, end);
      size_t cl = r.head.find("Content-Length: ");
      // The 16 skipped characters are "Content-Length: ". A head of 60 bytes with a length of 5
      // gives 60 + 4 + 5 = 69 bytes in total. Without the header the body counts as empty, so the
      // reply ends with its head.
      need = end + 4 + (cl == std::string::npos ? 0 : std::stoul(r.head.substr(cl + 16)));
      // In "HTTP/1.1 200 OK" the code starts at offset 9.
      r.status = std::stoi(r.head.substr(9, 3));
    }
    // Checked before polling, so a reply that is already complete returns at once, even on a
    // connection the server keeps open. Bytes past the end of the reply are dropped.
    if (need != std::string::npos && in.size() >= need) {
      r.body = in.substr(r.head.size() + 4, need - r.head.size() - 4);
      return r;
    }
    pollfd p{fd, POLLIN, 0};
    // The ten seconds apply to each wait, not to the whole reply. On a timeout the caller gets
    // what was parsed so far.
    if (::poll(&p, 1, 10000) != 1) return r;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return r;
    in.append(buf, static_cast<size_t>(n));
  }
}

// write may take fewer bytes than offered, so it is repeated with the rest. ASSERT_GT needs a
// function returning void and leaves just this function on failure; the caller carries on and then
// fails on the reply.
void SendAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    ASSERT_GT(n, 0);
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// Builds the whole request as one string. Headers are given without line ends, and Content-Length
// is added here from the body, so callers must not pass their own.
std::string RawRequest(std::string_view target, const std::vector<std::string>& headers,
                       std::string_view body) {
  std::string req = "POST " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  req += body;
  return req;
}

// Gives each test its own server, port and recording feed. Requests travel over a real socket,
// while the write feed is installed through SetWriteFeed, outside the server object, and so must
// be taken out again in TearDown.
class WriteAPITest : public ::testing::Test {
 protected:
  // Long enough that a large body on a loaded machine is never cut off.
  virtual absl::Duration ReadTimeout() const { return absl::Seconds(10); }
  void SetUp() override {
    RegisterAPIMetrics();
    CleanHTTPHandler();
    // Installed before the server starts, so the very first request already reaches the recording
    // feed.
    SetWriteFeed(feed_);
    HttpServerConf conf;
    // Called from SetUp and not from a constructor, so the override of a derived fixture takes
    // effect.
    conf.api.read_timeout = ReadTimeout();
    conf.api.max_body_bytes = kMaxBody;
    router_ = SetupRouter(&conf);
    server_ = std::make_unique<Server>(router_, conf.api);
    auto port = ServeOnLoopback(*server_, &serving_);
    ASSERT_TRUE(port.ok()) << port.status();
    port_ = *port;
  }
  // Shutdown comes first because the serving thread has to end before it can be joined, and the
  // feed is removed last, once no request can be using it. GoogleTest runs TearDown even when
  // SetUp failed, hence the joinable check for a thread that was never started.
  void TearDown() override {
    server_->Shutdown(absl::Seconds(5));
    if (serving_.joinable()) serving_.join();
    SetWriteFeed(nullptr);
  }

  // Sends one request on a connection of its own. If connecting fails the reply has status 0,
  // which fails the caller's status check.
  HttpReply Post(std::string_view target, const std::vector<std::string>& headers,
                 std::string_view body) {
    int fd = ConnectLoopback(port_);
    if (fd < 0) return {};
    SendAll(fd, RawRequest(target, headers, body));
    HttpReply r = ReadReply(fd);
    ::close(fd);
    return r;
  }

  // 1 MiB, that is 1048576 bytes. BodiesAreBounded tests it both for the raw body and for what a
  // compressed body expands to.
  static constexpr int64_t kMaxBody = 1 << 20;
  std::shared_ptr<RecordingFeed> feed_ = std::make_shared<RecordingFeed>();
  std::shared_ptr<const Router> router_;
  std::unique_ptr<Server> server_;
  std::thread serving_;
  int port_ = 0;
};

// The time has 19 digits, in nanoseconds; "1.5" is a float field and "3i" an integer one.
constexpr char kLine[] = "cpu,host=h1 usage=1.5,n=3i 1700000000000000000";
constexpr char kTwoLines[] =
    "cpu,host=h1 usage=1.5 1700000000000000000\nmem,host=h1 used=2.5 1700000000000000001";

TEST_F(WriteAPITest, EncodingsAndCompressionsDecodeToTheSamePoints) {
  const std::string lp = kTwoLines;
  const std::string json = Encode(lp, point::Encoding::kJSON);
  const std::string pb = Encode(lp, point::Encoding::kProtobuf);
  const std::string pbjson = Encode(lp, point::Encoding::kPBJSON);
  struct Case {
    std::string name;
    std::vector<std::string> headers;
    std::string query;
    std::string body;
  };
  // The proto parameter matters: RefusedRequestsAnswerExactlyAndFeedNothing shows that plain
  // application/protobuf is read as line protocol.
  const std::string kPB = "Content-Type: application/protobuf; proto=com.orlume.Point";
  const std::string kPBJ = "Content-Type: application/pbjson; proto=com.orlume.Point";
  // Both deflate rows use the same coding name, so the decoder has to accept the data with and
  // without the zlib header. In the last row the header names br although the body is zstd, so it
  // passes only if the query decides.
  const Case cases[] = {
      {"lp plain", {}, "", lp},
      {"lp content type", {"Content-Type: application/line-protocol"}, "", lp},
      {"json", {"Content-Type: application/json"}, "", json},
      {"json charset", {"Content-Type: application/json; charset=utf-8"}, "", json},
      {"protobuf", {kPB}, "", pb},
      {"pbjson", {kPBJ}, "", pbjson},
      {"gzip header", {"Content-Encoding: gzip"}, "", Gzip(lp)},
      {"gzip query", {}, "?encoding=gzip", Gzip(lp)},
      {"deflate zlib", {"Content-Encoding: deflate"}, "", Deflate(lp, MAX_WBITS)},
      {"deflate raw", {"Content-Encoding: deflate"}, "", Deflate(lp, -MAX_WBITS)},
      {"br", {"Content-Encoding: br"}, "", Brotli(lp)},
      {"zstd", {"Content-Encoding: zstd"}, "", Zstd(lp)},
      {"zstd protobuf", {kPB, "Content-Encoding: zstd"}, "", Zstd(pb)},
      {"gzip json", {"Content-Type: application/json", "Content-Encoding: gzip"}, "", Gzip(json)},
      {"query wins over header", {"Content-Encoding: br"}, "?encoding=zstd", Zstd(lp)},
  };
  // Parsed directly from the text, so each row is compared with the same two points whatever its
  // encoding.
  const auto want = LP(lp);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    feed_->Clear();
    HttpReply r = Post("/v1/write/metric" + c.query, c.headers, c.body);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "");
    // A successful write without echo has neither a body nor a Content-Type header. The leading
    // line break keeps the search from matching inside another header's name.
    EXPECT_EQ(r.head.find("\r\nContent-Type:"), std::string::npos) << r.head;
    auto calls = feed_->Calls();
    // Must be an ASSERT: the checks below index calls[0].
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].category, point::Category::kMetric);
    ASSERT_EQ(calls[0].points.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      auto [same, why] = calls[0].points[i]->EqualWithReason(want[i].get());
      EXPECT_TRUE(same) << why;
    }
  }
}

TEST_F(WriteAPITest, QuerySwitchesBecomeFeedOptions) {
  struct Case {
    std::string target;
    WriteFeedOptions want;
  };
  // Sets the source and leaves the rest at the defaults, so each case spells out just what its
  // query changes. As every field is compared, a switch that leaks into another option fails too.
  auto opts = [](std::string source) {
    WriteFeedOptions o;
    o.source = std::move(source);
    return o;
  };
  std::vector<Case> cases;
  // The source is "v1-write." plus the category; an input parameter takes the place of the
  // category.
  cases.push_back({"/v1/write/metric", opts("v1-write.metric")});
  cases.push_back({"/v1/write/metric?input=myin", opts("v1-write.myin")});
  cases.push_back({"/v1/write/logging", opts("v1-write.logging")});
  {
    // On logging the index is also appended to the source. The network case below shows that
    // another category ignores the parameter altogether.
    auto o = opts("v1-write.logging.idx1");
    o.storage_index = "idx1";
    cases.push_back({"/v1/write/logging?storage_index=idx1", o});
  }
  cases.push_back({"/v1/write/network?storage_index=idx1", opts("v1-write.network")});
  {
    auto o = opts("v1-write.metric");
    o.input_version = "1.2";
    // The query's source names the pipeline, and the script name is derived from it: "nginx" gives
    // "nginx.p".
    o.pipeline_source = "nginx";
    o.pipeline_script = "nginx.p";
    cases.push_back({"/v1/write/metric?version=1.2&source=nginx", o});
  }
  {
    auto o = opts("v1-write.metric");
    // With both switches given the election tags win, and disable_global_tags stays at its
    // default.
    o.election = true;
    cases.push_back({"/v1/write/metric?global_election_tags=1&ignore_global_tags=1", o});
  }
  {
    auto o = opts("v1-write.metric");
    o.disable_global_tags = true;
    // The value is not read as a boolean: even "false" turns the switch on. An empty value, as in
    // the last case, counts as not given.
    cases.push_back({"/v1/write/metric?ignore_global_host_tags=false", o});
    cases.push_back({"/v1/write/metric?ignore_global_tags=0&ignore_global_host_tags=1", o});
  }
  cases.push_back({"/v1/write/metric?ignore_global_tags=", opts("v1-write.metric")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    feed_->Clear();
    HttpReply r = Post(c.target, {}, kLine);
    EXPECT_EQ(r.status, 200) << r.body;
    auto calls = feed_->Calls();
    ASSERT_EQ(calls.size(), 1u);
    const WriteFeedOptions& got = calls[0].options;
    EXPECT_EQ(got.source, c.want.source);
    EXPECT_EQ(got.storage_index, c.want.storage_index);
    EXPECT_EQ(got.input_version, c.want.input_version);
    EXPECT_EQ(got.pipeline_source, c.want.pipeline_source);
    EXPECT_EQ(got.pipeline_script, c.want.pipeline_script);
    EXPECT_EQ(got.election, c.want.election);
    EXPECT_EQ(got.disable_global_tags, c.want.disable_global_tags);
  }
}

TEST_F(WriteAPITest, EchoStrictAndDry) {
  // The expected echo puts a line break between the points and none after the last one.
  const std::string lp_echo = LP(kTwoLines)[0]->LineProto() + "\n" + LP(kTwoLines)[1]->LineProto();
  // The flag on each point decides which of the two JSON forms the marshaller writes, so it is set
  // or cleared explicitly for every point.
  auto json_of = [](bool pb) {
    auto pts = LP(kTwoLines);
    for (auto& p : pts) pb ? p->SetFlag(point::FlagProtobuf) : p->ClearFlag(point::FlagProtobuf);
    return *point::MarshalJSONPoints(pts);
  };
  struct Case {
    std::string query;
    std::string want_body;
    bool fed;
  };
  // Echo names are case-sensitive, so "LP" echoes nothing. A given echo parameter shuts out the
  // separate switches even if its value is unknown, as the xml row shows, and among those switches
  // line protocol comes before JSON. A dry run still echoes but feeds nothing.
  const Case cases[] = {
      {"?echo=lp", lp_echo, true},
      {"?echo=LP", "", true},
      {"?echo=json", json_of(false), true},
      {"?echo=pbjson", json_of(true), true},
      {"?echo=xml&echo_json=1", "", true},
      {"?echo_line_proto=1&echo_json=1", lp_echo, true},
      {"?echo_json=1", json_of(false), true},
      {"?dry=1&echo=lp", lp_echo, false},
      {"?dry=1", "", false},
      {"?strict=false", "", true},  // no warnings: strict passes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    feed_->Clear();
    HttpReply r = Post("/v1/write/metric" + c.query, {}, kTwoLines);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.want_body);
    EXPECT_EQ(feed_->Calls().size(), c.fed ? 1u : 0u);
  }
}

TEST_F(WriteAPITest, RefusedRequestsAnswerExactlyAndFeedNothing) {
  struct Case {
    std::string target;
    std::vector<std::string> headers;
    std::string body;
    int status;
    // Empty where the answer carries the decoder's own text; then just the status is compared
    // here, and the error codes are checked after the loop.
    std::string body_want;
  };
  // Coding names are case-sensitive too, so "GZIP" is refused although the body is valid gzip. The
  // row cut to 12 bytes keeps the 10-byte gzip header and two bytes of data, so it starts well and
  // then ends too early. "[]" decodes without error but holds no points, which has an error code
  // of its own.
  const Case cases[] = {
      {"/v1/write/metrics",
       {},
       kLine,
       400,
       R"({"error_code":"quorvel.invalidCategory","message":"invalid URL \"/v1/write/metrics\""})"},
      {"/v1/write/object_change",
       {},
       kLine,
       400,
       R"({"error_code":"quorvel.invalidCategory","message":"invalid URL \"/v1/write/object_change\""})"},
      {"/v1/write/nosuch",
       {},
       kLine,
       400,
       R"({"error_code":"quorvel.invalidCategory","message":"invalid URL \"/v1/write/nosuch\""})"},
      {"/v1/write/metric", {}, "", 400, R"({"error_code":"quorvel.emptyBody"})"},
      {"/v1/write/metric",
       {"Content-Encoding: GZIP"},
       Gzip(kLine),
       400,
       R"({"error_code":"quorvel.decodeBodyFailed"})"},
      {"/v1/write/metric?encoding=gzip",
       {},
       kLine,
       400,
       R"({"error_code":"quorvel.decodeBodyFailed"})"},
      {"/v1/write/metric",
       {"Content-Encoding: gzip"},
       Gzip(kLine).substr(0, 12),
       400,
       R"({"error_code":"quorvel.decodeBodyFailed"})"},
      // A coding the route does not know is a body it cannot decode.
      {"/v1/write/metric",
       {"Content-Encoding: compress"},
       kLine,
       400,
       R"({"error_code":"quorvel.decodeBodyFailed"})"},
      {"/v1/write/metric", {"Content-Type: application/json"}, "[{", 400, ""},
      {"/v1/write/metric",
       {"Content-Type: application/protobuf; proto=com.orlume.Point"},
       "\xff\xff",
       400,
       ""},
      {"/v1/write/metric", {}, "cpu,host=a", 400, ""},
      // Wrong content types: read as line protocol, which these bodies are not.
      {"/v1/write/metric", {}, Encode(kLine, point::Encoding::kJSON), 400, ""},
      {"/v1/write/metric",
       {"Content-Type: application/protobuf"},
       Encode(kLine, point::Encoding::kProtobuf),
       400,
       ""},
      {"/v1/write/metric",
       {"Content-Type: application/json"},
       "[]",
       400,
       R"({"error_code":"quorvel.noPoints"})"},
      // A string field in a metric is a checker warning.
      {"/v1/write/metric?strict=1", {}, "cpu s=\"x\",v=1i", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body.substr(0, 20));
    feed_->Clear();
    HttpReply r = Post(c.target, c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.body_want.empty()) {
      EXPECT_EQ(r.body, c.body_want);
    }
    // Every refusal has to happen before the feed is called, so that a client can correct and
    // resend the request without storing points twice.
    EXPECT_TRUE(feed_->Calls().empty());
  }
  // The decode errors name the encoding and carry the decoder's text.
  HttpReply json = Post("/v1/write/metric", {"Content-Type: application/json"}, "[{");
  EXPECT_NE(json.body.find("\"error_code\":\"quorvel.invalidJsonPoint\",\"message\":\""),
            std::string::npos)
      << json.body;
  HttpReply pb = Post("/v1/write/metric",
                      {"Content-Type: application/protobuf; proto=com.orlume.Point"}, "\xff\xff");
  EXPECT_NE(pb.body.find("quorvel.invalidProtobufPoint"), std::string::npos) << pb.body;
  HttpReply lp = Post("/v1/write/metric", {}, "cpu,host=a");
  EXPECT_NE(lp.body.find("quorvel.invalidLinePoint"), std::string::npos) << lp.body;
  HttpReply untyped = Post("/v1/write/metric", {"Content-Type: application/protobuf"},
                           Encode(kLine, point::Encoding::kProtobuf));
  // The code names line protocol, not protobuf, which shows which decoder the body was given to.
  EXPECT_NE(untyped.body.find("quorvel.invalidLinePoint"), std::string::npos) << untyped.body;
  HttpReply strict = Post("/v1/write/metric?strict=1", {}, "cpu s=\"x\",v=1i");
  EXPECT_NE(strict.body.find("\"error_code\":\"quorvel.pointGotWarning\",\"message\":\""),
            std::string::npos)
      << strict.body;
  // A large bad body does not come back whole.
  HttpReply large = Post("/v1/write/metric", {}, "cpu,host=a " + std::string(200000, 'x'));
  EXPECT_EQ(large.status, 400);
  // The decoder's text is cut to 4096 bytes plus "...", which leaves about 900 bytes for the JSON
  // around it. The body sent is over 200000 bytes long.
  EXPECT_LT(large.body.size(), 5000u);
  // The dots directly before the closing quote and brace show that the message was cut and that
  // the JSON is still closed properly.
  EXPECT_NE(large.body.find("...\"}"), std::string::npos);
  // The same body without strict is accepted with the warning.
  EXPECT_EQ(Post("/v1/write/metric", {}, "cpu s=\"x\",v=1i").status, 200);
}

TEST_F(WriteAPITest, CategoryDefaultsPrecisionAndTime) {
  // custom_object goes through without the object defaults (no "name" added).
  ASSERT_EQ(Post("/v1/write/custom_object", {}, "obj f=1i 1").status, 200);
  // The same line as above, now sent as object: here the missing name is filled in with "default".
  ASSERT_EQ(Post("/v1/write/object", {}, "obj f=1i 1").status, 200);
  auto calls = feed_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].category, point::Category::kCustomObject);
  EXPECT_TRUE(calls[0].points[0]->Get("name").IsNull());
  EXPECT_EQ(calls[1].points[0]->Get("name"), point::PlainValue("default"));

  // Logging gets the collector's address and a status.
  feed_->Clear();
  ASSERT_EQ(Post("/v1/write/logging", {}, "app message=\"hi\" 1").status, 200);
  calls = feed_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  // The test connects over loopback, so the peer address the server sees is 127.0.0.1.
  EXPECT_EQ(calls[0].points[0]->GetTag("collector_source_ip"), "127.0.0.1");
  EXPECT_EQ(calls[0].points[0]->Get("status"), point::PlainValue("info"));

  // Rum without an IP querier: four "unknown" and an empty ip.
  feed_->Clear();
  ASSERT_EQ(Post("/v1/write/rum", {}, "view f=1i 1").status, 200);
  calls = feed_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  for (const char* k : {"city", "province", "country", "isp"}) {
    EXPECT_EQ(calls[0].points[0]->GetTag(k), "unknown") << k;
  }
  EXPECT_EQ(calls[0].points[0]->GetTag("ip"), "");

  struct Case {
    std::string query;
    std::string body;
    int64_t want_ns;
  };
  // Each row gives the number sent and the nanoseconds it must become: with "h", 2 means 2 * 3600
  // s = 7200000000000 ns. Unit names are case-sensitive, and an unknown one such as "us" or "MS"
  // leaves the number as nanoseconds. With no precision the unit follows from the size of the
  // number: 1700000000 is taken as seconds, 1700000000000 as milliseconds.
  const Case cases[] = {
      {"?precision=s", "m f=1i 1700000000", 1700000000000000000},
      {"?precision=ms", "m f=1i 1700000000000", 1700000000000000000},
      {"?precision=u", "m f=1i 1700000000000000", 1700000000000000000},
      {"?precision=h", "m f=1i 2", 2 * 3600 * int64_t{1000000000}},
      {"?precision=us", "m f=1i 1700000000", 1700000000},  // unknown: nanoseconds
      {"?precision=ns", "m f=1i 1700000000", 1700000000},
      {"?precision=MS", "m f=1i 1700000000", 1700000000},
      {"", "m f=1i 1700000000", 1700000000000000000},  // detected: seconds
      {"", "m f=1i 1700000000000", 1700000000000000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + " " + c.body);
    feed_->Clear();
    ASSERT_EQ(Post("/v1/write/metric" + c.query, {}, c.body).status, 200);
    calls = feed_->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].points[0]->UnixNano(), c.want_ns);
  }
  // No time: the receive time.
  feed_->Clear();
  // Taken before the request, so the point's time must lie between this moment and the check after
  // it. The window also shows that precision=s does not scale the receive time, which is already
  // in nanoseconds.
  const int64_t before = absl::GetCurrentTimeNanos();
  ASSERT_EQ(Post("/v1/write/metric?precision=s", {}, "m f=1i").status, 200);
  const int64_t t = feed_->Calls().at(0).points[0]->UnixNano();
  EXPECT_GE(t, before);
  EXPECT_LE(t, absl::GetCurrentTimeNanos());
}

// Points the feed could not store are refused with an answer the client
// retries; other feed failures are only logged.
TEST_F(WriteAPITest, FeedThatCannotStoreGets503) {
  // The status code decides: Unavailable becomes a 503, while FailedPrecondition leaves the answer
  // at 200.
  struct Case {
    absl::Status fail;
    int want_status;
  } cases[] = {
      {absl::UnavailableError("WAL on metric cannot keep the points: no space left"), 503},
      {absl::FailedPreconditionError("feed not set"), 200},
  };
  for (const Case& k : cases) {
    feed_->FailWith(k.fail);
    HttpReply r = Post("/v1/write/metric?echo=lp", {}, kLine);
    EXPECT_EQ(r.status, k.want_status) << k.fail;
    if (k.want_status == 503) {
      // The header tells the client to wait 5 seconds before it tries again.
      EXPECT_NE(r.head.find("Retry-After: 5\r\n"), std::string::npos) << r.head;
      EXPECT_NE(r.body.find("quorvel.pointsNotStored"), std::string::npos) << r.body;
      EXPECT_NE(r.body.find("no space left"), std::string::npos) << r.body;
    } else {
      // The failure does not show in the answer: the client still gets the echo it asked for.
      EXPECT_EQ(r.body, LP(kLine)[0]->LineProto());
    }
  }
  // The feed is not cleared between the rows, so both failed calls are still in the list.
  EXPECT_EQ(feed_->Calls().size(), 2u);
}

class WriteAPIReadTimeoutTest : public WriteAPITest {
 protected:
  // Short, so the test does not have to wait for the ten seconds of the base fixture.
  absl::Duration ReadTimeout() const override { return absl::Milliseconds(300); }
};

TEST_F(WriteAPIReadTimeoutTest, BodyStoppingHalfWayGets408) {
  int fd = ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  // Announces 100 bytes and sends 8. The socket stays open, so the server sees a body that stalls,
  // not a closed connection.
  SendAll(fd, "POST /v1/write/metric HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\ncpu f=1i");
  HttpReply r = ReadReply(fd);
  ::close(fd);
  EXPECT_EQ(r.status, 408);
  EXPECT_EQ(r.body, R"({"error_code":"quorvel.readTimeout"})");
  EXPECT_TRUE(feed_->Calls().empty());
}

TEST_F(WriteAPITest, BodiesAreBounded) {
  // Declared too large: refused before the body is sent.
  int fd = ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  // One byte over the limit, 1048577. No body follows, so the answer has to come from the header
  // alone.
  SendAll(fd, "POST /v1/write/metric HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                  std::to_string(kMaxBody + 1) + "\r\n\r\n");
  HttpReply big = ReadReply(fd);
  ::close(fd);
  EXPECT_EQ(big.status, 413);
  EXPECT_NE(big.body.find("request body too large"), std::string::npos);

  // A gzip bomb: 1 GiB of zeros compressed to about 1 MiB would be far too
  // much; 256 MiB in a 256 KiB body is enough to show the cut.
  std::string bomb;
  {
    z_stream s{};
    ASSERT_EQ(deflateInit2(&s, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // One MiB of the character '0', not of NUL bytes; it is fed to the same stream 256 times, so
    // the plain body never exists in memory as a whole.
    std::string zeros(1 << 20, '0');
    std::string out(1 << 16, '\0');
    for (int i = 0; i < 256; ++i) {
      s.next_in = reinterpret_cast<Bytef*>(zeros.data());
      s.avail_in = static_cast<uInt>(zeros.size());
      // Repeats while the output buffer comes back full, since more may be waiting inside zlib.
      // Z_FINISH is passed just for the last block, as it ends the stream and writes the gzip
      // trailer.
      do {
        s.next_out = reinterpret_cast<Bytef*>(out.data());
        s.avail_out = static_cast<uInt>(out.size());
        deflate(&s, i == 255 ? Z_FINISH : Z_NO_FLUSH);
        bomb.append(out.data(), out.size() - s.avail_out);
      } while (s.avail_out == 0);
    }
    deflateEnd(&s);
  }
  // The compressed body must be under the raw limit; otherwise the 413 below would come from the
  // check on Content-Length and say nothing about decompression.
  ASSERT_LT(bomb.size(), static_cast<size_t>(kMaxBody));
  // The server runs in this process, so its memory counts here. The first reading is taken after
  // the compressed body is built, which keeps that work out of the difference.
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  HttpReply r = Post("/v1/write/metric", {"Content-Encoding: gzip"}, bomb);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body,
            R"({"error_code":"quorvel.requestBodyTooLarge","message":"request body too large"})");
  EXPECT_TRUE(feed_->Calls().empty());
  // Peak RSS (KiB) grows by far less than the 256 MiB the bomb holds.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
}

TEST_F(WriteAPITest, KeepAliveConnectionCarriesManyWrites) {
  int fd = ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 5; ++i) {
    // Each reply is read to its end before the next request goes out, because ReadReply would drop
    // bytes that belong to a following reply.
    SendAll(fd, RawRequest("/v1/write/metric", {}, kLine));
    EXPECT_EQ(ReadReply(fd).status, 200);
  }
  ::close(fd);
  EXPECT_EQ(feed_->Calls().size(), 5u);
}

// curl sends "Expect: 100-continue" for bodies over 1 KiB and waits for the
// interim reply before the body.
TEST_F(WriteAPITest, CurlWritesAGzipBody) {
  std::string lp;
  for (int i = 0; i < 100; ++i) lp += "cpu,host=h" + std::to_string(i) + " v=1i\n";
  base::TestTempDir dir;
  // The stream is a temporary, so the file is complete and closed before curl opens it.
  std::ofstream(dir.At("body.gz"), std::ios::binary) << Gzip(lp);
  // Curl prints just the status code, and its error messages are merged into the same output, so a
  // failed run shows the reason in the comparison with "200". The Expect header is given by hand
  // so that the exchange takes place whatever size the compressed body has.
  const std::string cmd =
      "curl -s -S --max-time 20 -o /dev/null -w '%{http_code}' "
      "-H 'Content-Encoding: gzip' -H 'Expect: 100-continue' "
      "--data-binary @" +
      dir.At("body.gz") + " 'http://127.0.0.1:" + std::to_string(port_) +
      "/v1/write/metric?input=curl' 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  EXPECT_EQ(out, "200");
  auto calls = feed_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  // One point per line; the line break after the last line adds none.
  EXPECT_EQ(calls[0].points.size(), 100u);
  EXPECT_EQ(calls[0].options.source, "v1-write.curl");
}

// Calls the handler directly, without a server, to reach the check of its one extra.
TEST(WriteAPIUnit, ExtrasAreChecked) {
  Request r;
  r.method = "POST";
  r.path = "/v1/write/metric";
  r.body = kLine;
  // Three ways to be wrong: no extra, an extra of another type, and the right type holding a null
  // pointer. The last one passes a type check, so the pointer needs a check of its own.
  for (Extras extras :
       {Extras{}, Extras{std::any(1)}, Extras{std::any(std::shared_ptr<IAPIWrite>())}}) {
    Context c(r);
    ApiResult res = APIWrite(c, extras);
    ASSERT_TRUE(res.error.has_value());
    EXPECT_EQ(GetStatusCode(*res.error), 500);
    // Accepts either the message or the error code, depending on which of them Text() contains.
    EXPECT_EQ(res.error->Text().find("invalid API handler") != std::string::npos ||
                  res.error->Text().find("invalidAPIHandler") != std::string::npos,
              true)
        << res.error->Text();
  }
}

TEST(WriteAPIUnit, IPQuerierFillsRumTags) {
  // Answers every address with the same record. Region and Isp stay empty, to show what becomes of
  // parts the database leaves out.
  struct Querier final : IIPQuerier {
    std::pair<std::string, std::string> GetSourceIP(const Request&) override {
      return {"1.2.3.4", "header"};
    }
    absl::StatusOr<std::optional<IPdbRecord>> Query(const std::string& ip) override {
      IPdbRecord rec;
      rec.City = "Paris";
      rec.Country = "FR";
      return std::optional<IPdbRecord>(rec);
    }
  };
  auto w = GetAPIWriteResult();
  // Has to be set before APIV1Write, which does the lookup while it fills the record.
  w->IPQuerier = std::make_shared<Querier>();
  Request r;
  r.path = "/v1/write/rum";
  r.body = "view f=1i 1";
  // An empty result means success; the error is the value of the optional.
  ASSERT_FALSE(w->APIV1Write(r).has_value());
  EXPECT_EQ(w->LocateStatus, "success");
  ASSERT_EQ(w->Points.size(), 1u);
  EXPECT_EQ(w->Points[0]->GetTag("city"), "Paris");
  EXPECT_EQ(w->Points[0]->GetTag("country"), "FR");
  // The empty Region is replaced by "unknown", while the filled fields go through as they are.
  EXPECT_EQ(w->Points[0]->GetTag("province"), "unknown");
  EXPECT_EQ(w->Points[0]->GetTag("ip"), "1.2.3.4");
  // Ownership goes back with the move, so w must not be used from here on.
  PutAPIWriteResult(std::move(w));
  // A pooled record comes back cleared.
  auto again = GetAPIWriteResult();
  // The pool may hand back the same record or another one, and both must be empty. A querier or
  // points left behind would carry over from one request into the next.
  EXPECT_EQ(again->IPQuerier, nullptr);
  EXPECT_TRUE(again->LocateStatus.empty());
  EXPECT_TRUE(again->Points.empty());
  PutAPIWriteResult(std::move(again));
}

}  // namespace
}  // namespace qv::httpapi
