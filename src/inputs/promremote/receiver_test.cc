/*
 * Runs requests through a Receiver in-process, with no server or socket: Serve wraps a hand-built
 * request in a Context and hands back the status, body and two headers of the reply. A
 * RecordingFeeder stands in for the real feed, so tests can check both the reply and what was fed.
 * Order matters in each test: the receiver is built from its configuration, given a feeder where
 * one is needed, and set up before it serves; one test leaves Setup out on purpose. The budget
 * test changes process-wide state and puts it back for whatever runs next.
 */
#include "inputs/promremote/receiver.h"

#include <gtest/gtest.h>
#include <snappy.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/base64.h"
#include "base/test_compress.h"
#include "base/test_temp_dir.h"
#include "inputs/prom/recording_feeder.h"
#include "web/url.h"
#include "prom/remote_write_testing.h"

namespace qv::inputs::promremote {
namespace {

using ::qv::inputs::prom::RecordingFeeder;
using ::qv::prom::testing::EncodeWriteRequest;

// One series, up{job="a"}, with value 1 at 5 ms; a point made from it carries the time in
// nanoseconds, 5000000.
const std::string& UpBody() {
  static const std::string b = EncodeWriteRequest({{{{"__name__", "up"}, {"job", "a"}}, {{1, 5}}}});
  return b;
}

// Makes a raw snappy block, not the framed stream format. The block opens with its uncompressed
// length, which lets a receiver refuse an oversized body before unpacking it.
std::string Snappy(std::string_view plain) {
  std::string out;
  snappy::Compress(plain.data(), plain.size(), &out);
  return out;
}

std::string Gzip(std::string_view plain) { return base::GzipForTest(plain); }

struct Served {
  int status;
  std::string body;
  std::string content_type;
  std::string retry_after;
};

// Declares the body's size as a client would, unless the request already carries a length. That
// lets a case state a length its body does not have, as get_declared does; an empty body stays
// undeclared.
Served Serve(const Receiver& r, httpapi::Request req) {
  if (req.content_length < 0 && !req.body.empty()) {
    req.content_length = static_cast<int64_t>(req.body.size());
  }
  httpapi::Context c(std::move(req));
  r.ServeHTTP(c);
  return {c.response().status, c.response().body, std::string(c.ResponseHeader("Content-Type")),
          std::string(c.ResponseHeader("Retry-After"))};
}

// An empty encoding leaves the header out altogether, which is what makes the configured default
// apply; a header naming another encoding does not fall back to it.
httpapi::Request Post(std::string body, std::string encoding = "") {
  httpapi::Request req;
  req.method = "POST";
  req.path = kDefaultPath;
  if (!encoding.empty()) req.headers.emplace_back("Content-Encoding", encoding);
  req.body = std::move(body);
  return req;
}

constexpr const char* kBad = R"({"error":"http: bad request"})";
constexpr const char* kLarge = R"({"error":"http: request body too large"})";
constexpr const char* kMethod = R"({"error":"http: method not allowed"})";

struct StatusCase {
  const char* name;
  std::function<void(RemoteWriteConfig&)> configure;
  httpapi::Request request;
  int status;
  const char* body;  // "" for 204
  size_t fed_points;
};

TEST(RemoteWriteReceiver, RepliesAndWhatIsFed) {
  const std::string up = UpBody();
  // Repeated letters compress to far less than the 2000-byte limit used below but expand to over
  // 4000, so the 413 must come from the expanded size, not the declared one.
  std::string big_plain = EncodeWriteRequest(
      {{{{"__name__", "up"}, {"pad", std::string(4000, 'x')}}, {{1, 5}}}});
  httpapi::Request get = Post("");
  get.method = "GET";
  httpapi::Request get_declared = get;
  // 600 MiB declared with no body behind it: the refusal rests on the declared length alone, and
  // comes before the method is looked at.
  get_declared.content_length = 600ll << 20;
  httpapi::Request put = Post(up);
  put.method = "PUT";
  httpapi::Request lower = Post(up);
  lower.method = "post";
  std::string corrupt_gzip = Gzip(up);
  // A gzip header without optional fields takes 10 bytes, so overwriting from offset 12 keeps the
  // header valid and damages the compressed data. The case with a bad header covers the other
  // failure.
  corrupt_gzip.replace(12, 6, "\xff\xff\xff\xff\xff\xff");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto none = [](RemoteWriteConfig&) {};

  // Only one layer is unpacked and encoding names match exactly, so a wrong or doubled encoding
  // shows up as bytes that are no write request: 400. In the case of a series without a name, the
  // series before it is valid, yet zero points are expected: one bad series refuses the whole
  // request.
  const StatusCase cases[] = {
      {"plain", none, Post(up), 204, "", 1},
      {"put", none, put, 204, "", 1},
      {"snappy", none, Post(Snappy(up), "snappy"), 204, "", 1},
      {"gzip", none, Post(Gzip(up), "gzip"), 204, "", 1},
      {"GZIP in capitals is plain", none, Post(up, "GZIP"), 204, "", 1},
      {"default encoding without a header",
       [](auto& c) { c.default_content_encoding = "snappy"; }, Post(Snappy(up)), 204, "", 1},
      {"another named encoding is plain",
       [](auto& c) { c.default_content_encoding = "snappy"; }, Post(Snappy(up), "identity"), 400,
       kBad, 0},
      {"gzip wrapping snappy", none, Post(Gzip(Snappy(up)), "gzip"), 400, kBad, 0},
      {"bad gzip header", none, Post("not gzip at all", "gzip"), 400, kBad, 0},
      {"corrupt gzip stream", none, Post(corrupt_gzip, "gzip"), 400, kBad, 0},
      {"gzip expanding past the limit", [](auto& c) { c.max_body_size = 2000; },
       Post(Gzip(big_plain), "gzip"), 413, kLarge, 0},
      {"corrupt snappy", none, Post("\x05garbage", "snappy"), 400, kBad, 0},
      {"snappy declaring more than its bytes hold", none,
       Post(std::string("\xff\xff\xff\xf9\x01\x00", 6), "snappy"), 400, kBad, 0},
      {"snappy declaring more than the limit", [](auto& c) { c.max_body_size = 2000; },
       Post(Snappy(big_plain), "snappy"), 413, kLarge, 0},
      {"plain body past the limit", [](auto& c) { c.max_body_size = 10; }, Post(up), 413, kLarge,
       0},
      {"zero limit refuses any declared body", [](auto& c) { c.max_body_size = 0; }, Post(up),
       413, kLarge, 0},
      {"GET declaring too much is 413 before 405", none, get_declared, 413, kLarge, 0},
      {"GET", none, get, 405, kMethod, 0},
      {"methods are upper-cased at set-up", [](auto& c) { c.methods = {"post"}; }, Post(up), 204,
       "", 1},
      {"a request method must match exactly", none, lower, 405, kMethod, 0},
      {"not a write request", none, Post("\x0b"), 400, kBad, 0},
      {"series without a name", none,
       Post(EncodeWriteRequest({{{{"__name__", "a"}}, {{1, 1}}}, {{{"job", "x"}}, {{1, 1}}}})), 400,
       kBad, 0},
      {"only NaN samples", none,
       Post(EncodeWriteRequest({{{{"__name__", "a"}}, {{nan, 1}, {nan, 2}}}})), 204, "", 0},
      {"empty body", none, Post(""), 204, "", 0},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteWriteConfig cfg;
    c.configure(cfg);
    Receiver r(cfg);
    auto feeder = std::make_shared<RecordingFeeder>();
    r.SetFeeder(feeder);
    r.Setup({});
    Served s = Serve(r, c.request);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.body, c.body);
    EXPECT_EQ(s.content_type, c.status == 204 ? "" : "application/json");
    // Summed over all calls, so a refused request must leave no points behind in any of them.
    size_t fed = 0;
    for (const auto& call : feeder->Calls()) fed += call.points.size();
    EXPECT_EQ(fed, c.fed_points);
  }
}

// Four sources of tags meet here. The configured conf=c beats the host's conf=global, and for q
// the header beats both the query and the configured tag. Header names match in any case (x-tenant
// fills X-Tenant), an absent header adds no tag, and __source does not become one.
TEST(RemoteWriteReceiver, FeedOptionsTagsAndFeedErrors) {
  RemoteWriteConfig cfg;
  cfg.http_header_tags = {{"X-Tenant", "tenant"}, {"X-Absent", "absent"}, {"X-Q", "q"}};
  cfg.tags = {{"conf", "c"}, {"q", "conf"}};
  Receiver r(cfg);
  auto feeder = std::make_shared<RecordingFeeder>();
  r.SetFeeder(feeder);
  r.Setup({{"host", "h1"}, {"conf", "global"}});
  httpapi::Request req = Post(UpBody());
  req.raw_query = "q=query&empty=&__source=src1";
  req.headers.emplace_back("x-tenant", "t1");
  req.headers.emplace_back("X-Q", "header");
  ASSERT_EQ(Serve(r, req).status, 204);
  std::vector<prom::Fed> calls = feeder->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].category, point::Category::kMetric);
  EXPECT_EQ(calls[0].options.source, "prom_remote_write");
  EXPECT_TRUE(calls[0].options.disable_global_tags);
  ASSERT_EQ(calls[0].points.size(), 1u);
  EXPECT_EQ(calls[0].points[0]->LineProto(),
            "up,conf=c,host=h1,job=a,q=header,tenant=t1 up=1 5000000");
  // An empty query value gives an empty tag (line protocol leaves it out).
  EXPECT_TRUE(calls[0].points[0]->MapTags().contains("empty"));

  // Points the feed could not keep are not acknowledged: the sender retries
  // them. Other feed errors are only recorded.
  struct FeedFault {
    absl::Status fail;
    int status;
    std::string retry_after;
  };
  // The same feeder serves both rounds, so its recorded errors follow the order of this list.
  for (const FeedFault& f : {FeedFault{absl::UnavailableError("queue full"), 503, "5"},
                             FeedFault{absl::InternalError("odd"), 204, ""}}) {
    feeder->fail = f.fail;
    Served s = Serve(r, Post(UpBody()));
    EXPECT_EQ(s.status, f.status) << f.fail;
    EXPECT_EQ(s.retry_after, f.retry_after) << f.fail;
  }
  // Both failures are reported, including the one already answered with 503.
  EXPECT_EQ(feeder->LastErrors(),
            (std::vector<std::string>{"prom_remote_write|prom_remote_write|queue full",
                                      "prom_remote_write|prom_remote_write|odd"}));
  EXPECT_EQ(feeder->last_error_categories,
            (std::vector<std::vector<point::Category>>{{point::Category::kMetric},
                                                       {point::Category::kMetric}}));
}

TEST(RemoteWriteReceiver, QueryAsPayloadAlsoGivesTags) {
  RemoteWriteConfig cfg;
  cfg.data_source = "Query";
  Receiver r(cfg);
  auto feeder = std::make_shared<RecordingFeeder>();
  r.SetFeeder(feeder);
  r.Setup({});
  // "a=b&cdefg" reads as an unknown fixed64 field (key 'a', 8 bytes) before
  // the request, and as the query parameter a=b.
  httpapi::Request req = Post("ignored body");
  // The key byte 'a' is 0x61: field 12, wire type 1. The eight bytes "=b&cdefg" are then its
  // value, and the real request starts right after them.
  req.raw_query = "a=b&cdefg" + web::QueryEscape(UpBody());
  ASSERT_EQ(Serve(r, req).status, 204);
  ASSERT_EQ(feeder->Calls().size(), 1u);
  EXPECT_EQ(feeder->Calls()[0].points[0]->GetTag("a"), "b");
  // Not a valid percent escape, so no payload can be read from the query.
  req.raw_query = "%zz";
  EXPECT_EQ(Serve(r, req).status, 400);
}

TEST(RemoteWriteReceiver, OutputFileKeepsTheLastPayloadOwnerOnly) {
  base::TestTempDir dir;
  RemoteWriteConfig cfg;
  cfg.output = dir.At("sub/../payload");
  std::filesystem::create_directory(dir.At("sub"));
  Receiver r(cfg);
  auto feeder = std::make_shared<RecordingFeeder>();
  r.SetFeeder(feeder);
  r.Setup({});
  // Shorter than the first payload, which also has a job label: a file overwritten without being
  // cut would keep the first one's tail and fail the comparison. The file holds the unpacked
  // payload, not the snappy bytes.
  const std::string second = EncodeWriteRequest({{{{"__name__", "b"}}, {{2, 2}}}});
  EXPECT_EQ(Serve(r, Post(Snappy(UpBody()), "snappy")).status, 204);
  EXPECT_EQ(Serve(r, Post(Snappy(second), "snappy")).status, 204);
  std::ifstream in(dir.At("payload"), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), second);
  struct stat st{};
  ASSERT_EQ(::stat(dir.At("payload").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // With an output file set, the payload goes there instead of to the feed.
  EXPECT_TRUE(feeder->Calls().empty());
}

TEST(RemoteWriteReceiver, BasicAuthentication) {
  auto auth = [](std::string user_pass) {
    httpapi::Request req = Post(UpBody());
    std::string b64;
    base::base64::Append(b64, user_pass);
    req.headers.emplace_back("Authorization", "Basic " + b64);
    return req;
  };
  // Authentication is on only when both user and password are set. The longer password starts with
  // the right one, so a comparison that stopped at the shorter length would let it in. No feeder
  // is set, and accepted requests still get 204.
  struct {
    const char* name;
    std::string user, password;
    httpapi::Request request;
    int status;
  } cases[] = {
      {"only a user: off", "u", "", Post(UpBody()), 204},
      {"no credentials", "u", "p", Post(UpBody()), 401},
      {"right", "u", "p", auth("u:p"), 204},
      {"wrong password", "u", "p", auth("u:q"), 401},
      {"wrong user", "u", "p", auth("v:p"), 401},
      {"longer password", "u", "p", auth("u:pp"), 401},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteWriteConfig cfg;
    cfg.basic_username = c.user;
    cfg.basic_password = c.password;
    Receiver r(cfg);
    r.Setup({});
    Served s = Serve(r, c.request);
    EXPECT_EQ(s.status, c.status);
    if (c.status == 401) {
      // Plain text with a newline, unlike the JSON bodies of the other errors.
      EXPECT_EQ(s.body, "Unauthorized.\n");
    }
  }
}

TEST(RemoteWriteReceiver, NothingIsServedBeforeSetup) {
  Receiver r(RemoteWriteConfig{});
  auto feeder = std::make_shared<RecordingFeeder>();
  // The feeder is in place, so the missing Setup alone explains the 503.
  r.SetFeeder(feeder);
  Served s = Serve(r, Post(UpBody()));
  EXPECT_EQ(s.status, 503);
  EXPECT_EQ(s.body, R"({"error":"http: service unavailable"})");
  EXPECT_TRUE(feeder->Calls().empty());
}

}  // namespace
}  // namespace qv::inputs::promremote

namespace qv::inputs::promremote {
namespace {

// Small bodies that decode into far more memory than they take: every series
// and label costs the record and the points many times its wire bytes.
std::string ManySeries(int n) {
  std::vector<::qv::prom::testing::SeriesSpec> series;
  for (int i = 0; i < n; ++i) series.push_back({{{"__name__", "a_b"}, {"k", "v"}}, {{1, 0}}});
  return EncodeWriteRequest(series);
}

// One series holding n empty labels. Each costs two bytes on the wire but a full entry once
// decoded; with no name among them, the series is invalid.
std::string ManyEmptyLabels(int n) {
  std::string labels;
  for (int i = 0; i < n; ++i) labels += ::qv::prom::testing::Bytes(1, "");
  return ::qv::prom::testing::Bytes(1, labels);
}

TEST(RemoteWriteReceiver, DecodingIsChargedToTheBodyBudget) {
  constexpr int64_t kBudget = 4 << 20;
  const struct {
    const char* name;
    std::string plain;
    int status_within_default;  // once the budget is back to its default
  } cases[] = {
      {"points past the budget", ManySeries(20000), 204},
      {"record lists past the budget", ManyEmptyLabels(200000), 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Under 1 MiB of the 4 MiB budget, so the unpacked body fits and it is decoding or making
    // points that runs out.
    ASSERT_LT(c.plain.size(), static_cast<size_t>(kBudget) / 4);
    Receiver r{RemoteWriteConfig{}};
    auto feeder = std::make_shared<RecordingFeeder>();
    r.SetFeeder(feeder);
    r.Setup({});

    web::SetBodyBudget(kBudget);
    Served spent = Serve(r, Post(Snappy(c.plain), "snappy"));
    EXPECT_EQ(spent.status, 503);
    EXPECT_EQ(spent.body, R"({"error":"http: service unavailable"})");
    EXPECT_EQ(spent.retry_after, "1");
    EXPECT_TRUE(feeder->Calls().empty());
    // A refused request must give back what it had charged, or later requests would find less
    // budget.
    EXPECT_EQ(web::BodyBudgetHeld(), 0);

    // Zero restores the default. The checks since the budget was lowered do not end the test on
    // failure, so this line is still reached and later tests are unaffected.
    web::SetBodyBudget(0);
    EXPECT_EQ(Serve(r, Post(Snappy(c.plain), "snappy")).status, c.status_within_default);
    EXPECT_EQ(web::BodyBudgetHeld(), 0);
  }
}

}  // namespace
}  // namespace qv::inputs::promremote
