// POST /v1/pipeline/debug through the built router, and over a real loopback
// server for a script that never ends.
#include "httpapi/pipeline_debug.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/base64.h"
#include "gtest/gtest.h"
#include "httpapi/api_metrics.h"
#include "httpapi/route_registry.h"
#include "httpapi/router_testing.h"
#include "httpapi/serve_loopback.h"
#include "httpapi/setup_router.h"
#include "net/cli.h"

namespace qv::httpapi::pipeline_debug_test {
namespace {

using nlohmann::json;

std::string B64(std::string_view s) {
  std::string out;
  base::base64::Append(out, s);
  return out;
}

// A request body: one script "s" for the category, the samples base64'd.
json Body(std::string category, std::string script, std::vector<std::string> samples,
          std::string data_type = "") {
  // Starts as an array so that no samples gives [] and not null.
  json data = json::array();
  for (const auto& s : samples) data.push_back(B64(s));
  // The doubled braces matter: a list of pairs that start with a string becomes an object, whereas
  // the single pair {"s", text} would become a two-element array.
  return {{"pipeline", {{category, {{"s", B64(script)}}}}},
          {"script_name", "s"},
          {"category", category},
          {"data", data},
          {"data_type", data_type}};
}

// gtest builds a new fixture for each test, so each gets its own router. Requests are handed to
// that router directly, without a socket.
class PipelineDebugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAPIMetrics();
    CleanHTTPHandler();
    HttpServerConf conf;
    router_ = SetupRouter(&conf);
  }
  ::qv::httpapi::Reply Post(std::string body) {
    Request r = Req("POST", "/v1/pipeline/debug");
    r.body = std::move(body);
    return Serve(*router_, std::move(r));
  }
  // The reply's content, after checking the status.
  json Content(const json& body) {
    ::qv::httpapi::Reply r = Post(body.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    // Exceptions are off, so a reply that is not JSON gives a discarded value and the caller gets
    // null. Indexing that null finds nothing, and the test fails on its own check instead of
    // throwing.
    json j = json::parse(r.body, nullptr, false);
    return j.is_object() && j.contains("content") ? j["content"] : json();
  }
  std::shared_ptr<const Router> router_;
};

// Each body is sound up to the one fault it is meant to show, because Handle answers with the
// first failure it meets.
TEST_F(PipelineDebugTest, BadInputGetsItsErrorAndMessage) {
  json no_script = Body("logging", "add_key(a, 1)", {"x"});
  // The category does have a script, "s", so the lookup by name is what fails here.
  no_script["script_name"] = "other";
  json bad_b64 = Body("logging", "add_key(a, 1)", {"x"});
  bad_b64["pipeline"]["logging"]["s"] = "!!";
  json bad_sample = Body("logging", "add_key(a, 1)", {});
  // The script is good, so this request gets as far as taking a turn and compiling before its
  // sample is refused.
  bad_sample["data"] = json::array({"%%"});
  json empty_map = Body("logging", "add_key(a, 1)", {"x"});
  empty_map["pipeline"]["logging"] = json::object();
  json wrong_type = Body("logging", "add_key(a, 1)", {"x"});
  wrong_type["benchmark"] = "yes";
  struct Case {
    const char* label;
    std::string body;
    const char* code;
    const char* message;  // a prefix
  };
  // The literal category "unknown" gets the same answer as a made-up one, since both end as
  // kUnknown.
  const Case cases[] = {
      {"broken json", "{\"category\":", "quorvel.invalidRequest", "unexpected end of JSON input"},
      {"wrong member type", wrong_type.dump(), "quorvel.invalidRequest", "json: cannot unmarshal"},
      {"unknown category", Body("nosuch", "add_key(a, 1)", {"x"}).dump(), "quorvel.invalidCategory",
       "invalid category"},
      {"category unknown", Body("unknown", "add_key(a, 1)", {"x"}).dump(),
       "quorvel.invalidCategory", "invalid category"},
      {"no pipeline", R"({"category":"logging","script_name":"s"})", "quorvel.invalidPipeline",
       "invalid pipeline"},
      {"empty script map", empty_map.dump(), "quorvel.invalidPipeline", "invalid pipeline"},
      {"script name missing", no_script.dump(), "quorvel.invalidPipeline", "invalid pipeline"},
      {"script not base64", bad_b64.dump(), "quorvel.invalidData", "illegal base64 data"},
      {"script too large", Body("logging", std::string(kMaxDebugScriptSize + 1, '#'), {"x"}).dump(),
       "quorvel.invalidData", "script size exceeds 1MB limit"},
      {"sample not base64", bad_sample.dump(), "quorvel.invalidData", "illegal base64 data"},
      {"metric sample does not decode", Body("metric", "add_key(a, 1)", {"not lp"}).dump(),
       "quorvel.invalidData", ""},
  };
  for (const Case& c : cases) {
    ::qv::httpapi::Reply r = Post(c.body);
    EXPECT_EQ(r.status, 400) << c.label;
    json j = json::parse(r.body, nullptr, false);
    // Stops the test here because value() throws on anything but an object.
    ASSERT_TRUE(j.is_object()) << c.label << ": " << r.body;
    EXPECT_EQ(j.value("error_code", ""), c.code) << c.label;
    // An empty prefix matches whatever the message is, so the metric case checks just the status
    // and the code.
    EXPECT_TRUE(j.value("message", "").starts_with(c.message)) << c.label << ": " << r.body;
  }
}

TEST_F(PipelineDebugTest, ScriptOfExactlyTheLimitIsAccepted) {
  // The trailing '#' opens a comment that swallows the padding: 15 characters of script and
  // 1048561 of 'x' make 1048576, the largest size let through.
  std::string script = "add_key(a, 1)\n#";
  script.resize(kMaxDebugScriptSize, 'x');
  json c = Content(Body("logging", script, {"hello"}));
  ASSERT_EQ(c["plresults"].size(), 1u) << c.dump();
  EXPECT_EQ(c["plresults"][0]["point"]["fields"]["a"], 1);
}

// Calls the decoder function directly, so no router or JSON parsing has to carry the roughly 45
// million base64 characters of a 32 MiB sample. Logging with no data type makes the sample raw
// text, hence one point.
TEST(PipelineDebugSamples, SampleLimitIsExact) {
  for (size_t size : {kMaxDebugSampleSize, kMaxDebugSampleSize + 1}) {
    pipelineDebugRequest req;
    req.data = {B64(std::string(size, 'a'))};
    auto pts = decodeDataAndConv2Point(point::Category::kLogging, "s", req);
    if (size == kMaxDebugSampleSize) {
      ASSERT_TRUE(pts.ok()) << pts.status();
      EXPECT_EQ(pts->size(), 1u);
    } else {
      ASSERT_FALSE(pts.ok());
      EXPECT_EQ(pts.status().message(), "data size exceeds 32MB limit");
    }
  }
}

TEST(PipelineDebugSamples, SamplesTurnIntoPoints) {
  // Two double-byte characters, C4 E3 and BA C3, which GBK and GB18030 encode alike, so both cases
  // share the sample.
  const std::string gbk_hello = "\xC4\xE3\xBA\xC3";  // 你好
  struct Case {
    const char* label;
    point::Category cat;
    std::string data_type, encode;
    std::vector<std::string> samples;
    // name and "message" (or first field) of each point, "name:field=value"
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"logging without data_type is raw text",
       point::Category::kLogging,
       "",
       "",
       {"a b=1", "x"},
       {"s:message=a b=1", "s:message=x"}},
      {"logging line protocol falls back from the failing sample on",
       point::Category::kLogging,
       "application/line-protocol",
       "",
       {"m f=1i 1", "bad", "m f=2i 2"},
       {"m:f=1", "s:message=bad", "s:message=m f=2i 2"}},
      // Metric points take no text fields, so the message is refused.
      {"text/plain for a metric",
       point::Category::kMetric,
       "text/plain; charset=utf-8",
       "",
       {"raw"},
       {"s:"}},
      {"profiling raw text is named profiling",
       point::Category::kProfiling,
       "text/plain",
       "",
       {"p"},
       {"profiling:message=p"}},
      {"json",
       point::Category::kMetric,
       "application/json",
       "",
       {R"([{"measurement":"j","fields":{"f":2}}])"},
       {"j:f=2"}},
      {"gbk", point::Category::kLogging, "", "GBK", {gbk_hello}, {"s:message=你好"}},
      {"gb18030", point::Category::kLogging, "", "gb18030", {gbk_hello}, {"s:message=你好"}},
      {"utf-8 is left alone", point::Category::kLogging, "", "utf-8", {"\xC4"}, {"s:message=\xC4"}},
      {"no samples", point::Category::kLogging, "", "", {}, {}},
  };
  for (const Case& c : cases) {
    pipelineDebugRequest req;
    req.data_type = c.data_type;
    req.encode = c.encode;
    for (const auto& s : c.samples) req.data.push_back(B64(s));
    // Stands in for what Handle passes as the name; decodeDataAndConv2Point uses it as given and
    // for raw text alone, so decoded points keep their own.
    const std::string name = c.cat == point::Category::kProfiling ? "profiling" : "s";
    auto pts = decodeDataAndConv2Point(c.cat, name, req);
    ASSERT_TRUE(pts.ok()) << c.label << ": " << pts.status();
    std::vector<std::string> got;
    for (const auto& p : *pts) {
      auto fields = p->InfluxFields();
      // A metric made from raw text ends here: its text field was refused, which leaves the name
      // and no fields, shown as "s:".
      if (fields.empty()) {
        got.push_back(p->Name() + ":");
        continue;
      }
      // The cases without a message have a single field, so the order of the map does not affect
      // the outcome.
      std::string first = fields.contains("message") ? "message" : fields.begin()->first;
      const auto& v = fields[first].v;
      // Numbers are written as integers, so a field of 2 reads "2" whether it was stored as an
      // integer or as a double, where to_string would give "2.000000".
      std::string text = std::holds_alternative<std::string>(v) ? std::get<std::string>(v)
                         : std::holds_alternative<int64_t>(v)
                             ? std::to_string(std::get<int64_t>(v))
                             : std::to_string(static_cast<int64_t>(std::get<double>(v)));
      got.push_back(p->Name() + ":" + first + "=" + text);
    }
    EXPECT_EQ(got, c.want) << c.label;
  }
}

// Both samples add n = 1 under k = "g", so the bucket sums them into one point with cnt 1 + 1 = 2,
// placed after the two sample results. The 60 s interval cannot pass within the test: the point is
// in the reply because Handle stops the buckets before reading the feed.
TEST_F(PipelineDebugTest, ResultsPerSampleThenBucketPoints) {
  json c = Content(Body("logging",
                        "add_key(seen, true)\nadd_key(k, \"g\")\nadd_key(n, 1)\n"
                        "agg_create(\"b\", on_interval = \"60s\", on_count = 0)\n"
                        "agg_metric(\"b\", \"cnt\", \"sum\", [\"k\"], \"n\")",
                        {"one", "two"}));
  ASSERT_TRUE(c.is_object());
  ASSERT_TRUE(c["pl_errors"].is_null()) << c.dump();
  EXPECT_EQ(c["benchmark"], "");
  EXPECT_TRUE(c["pl_errors"].is_null());
  EXPECT_FALSE(c["cost"].get<std::string>().empty());
  ASSERT_EQ(c["plresults"].size(), 3u) << c.dump();
  for (int i : {0, 1}) {
    const json& pt = c["plresults"][i]["point"];
    EXPECT_EQ(pt["name"], "s");
    EXPECT_EQ(pt["fields"]["seen"], true);
    EXPECT_EQ(pt["fields"]["message"], i == 0 ? "one" : "two");
    // Null, not an empty list, when the script created no points.
    EXPECT_TRUE(c["plresults"][i]["create_point"].is_null());
    EXPECT_TRUE(c["plresults"][i]["run_error"].is_null());
  }
  const json& agg = c["plresults"][2];
  EXPECT_EQ(agg["point"]["dropped"], false);
  EXPECT_EQ(agg["point"]["name"], "b");
  EXPECT_EQ(agg["point"]["fields"]["cnt"], 2.0) << agg.dump();
  EXPECT_TRUE(agg["create_point"].is_null());
}

// Lists and maps the script put on the point show as what the point holds,
// whatever the process-wide switch for dictionary fields says.
TEST_F(PipelineDebugTest, MapAndListFieldsShowTheirValues) {
  json c =
      Content(Body("logging", "add_key(m, {\"a\": 1})\njson(_, info, \"x\")\nadd_key(l, [1, 2])",
                   {R"({"info": {"k": "v"}})"}));
  ASSERT_EQ(c["plresults"].size(), 1u) << c.dump();
  const json& fields = c["plresults"][0]["point"]["fields"];
  // Compared as nested values, so a field shown as a string of JSON text would fail even if its
  // text were right.
  EXPECT_EQ(fields["m"], json::parse(R"({"a": 1})")) << c.dump();
  EXPECT_EQ(fields["x"], json::parse(R"({"k": "v"})")) << c.dump();
  EXPECT_EQ(fields["l"], json::parse("[1, 2]")) << c.dump();
}

TEST_F(PipelineDebugTest, PointsBeyondTheLimitAreRefused) {
  // The bound itself passes and one more is refused. The message about samples shows that the
  // refusal came from the check made before the runs.
  for (size_t n : {kMaxDebugPoints, kMaxDebugPoints + 1}) {
    ::qv::httpapi::Reply r =
        Post(Body("logging", "add_key(a, 1)", std::vector<std::string>(n, "x")).dump());
    if (n == kMaxDebugPoints) {
      EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
    } else {
      EXPECT_EQ(r.status, 400);
      EXPECT_NE(r.body.find("samples hold 1001 points, more than the 1000 allowed"),
                std::string::npos)
          << r.body;
    }
  }
}

// Points a script creates count with the samples: a script creating points
// in a loop is stopped at the bound and the request refused.
TEST_F(PipelineDebugTest, CreatedPointsCountTowardsTheLimit) {
  // Far more rounds than the bound, so an answer about the number of points, not about time, shows
  // that the loop was cut early.
  const std::string creates =
      "for i = 0; i < 2000000; i += 1 { create_point(\"x\", {\"a\": \"b\"}, {\"f\": 1}) }";
  ::qv::httpapi::Reply r = Post(Body("logging", creates, {"x"}).dump());
  EXPECT_EQ(r.status, 400);
  // Worded differently from the refusal for samples alone, so this proves the count made after the
  // runs.
  EXPECT_NE(
      r.body.find("samples and the points the script creates hold more than the 1000 allowed"),
      std::string::npos)
      << r.body.substr(0, 300);
  // 999 created points and the one sample make exactly 1000, which is still allowed.
  json c = Content(
      Body("logging", "for i = 0; i < 999; i += 1 { create_point(\"x\", {}, {\"f\": i}) }", {"x"}));
  EXPECT_EQ(c["plresults"][0]["create_point"].size(), 999u) << c.dump().substr(0, 300);
}

// Each run keeps its own limit, and all the runs of a request together have
// theirs, which the benchmark shares: endless runs over many samples, or a
// benchmark that would run on, end with the request's error.
TEST(PipelineDebugTotal, RunsOfARequestEndAtTheTotalLimit) {
  RegisterAPIMetrics();
  CleanHTTPHandler();
  // Uses a router of its own, because the registered route has fixed limits. An own limit of one
  // hour leaves the 200 ms total as the one that can end the runs.
  auto router = std::make_shared<Router>();
  ASSERT_TRUE(router
                  ->Handle("POST", "/v1/pipeline/debug",
                           {HandlerWrapper{true}.RawHTTPWrapper(
                               nullptr, PipelineDebugHandler(scripthost::TimeLimit(absl::Hours(1)),
                                                             absl::Milliseconds(200)))})
                  .ok());
  // A single run is short here, so it is the repeated runs of the benchmark that must use up the
  // time and meet the second check in Handle.
  json benchmark = Body("logging", "replace(_, \"a\", \"aa\")", {"a"});
  benchmark["benchmark"] = true;
  // The first of the 50 endless runs uses up the total; the others find the deadline already past
  // when they poll, so the request takes about 200 ms and not 50 times that.
  for (const json& body :
       {Body("logging", "for ;; {\n}", std::vector<std::string>(50, "x")), benchmark}) {
    Request req = Req("POST", "/v1/pipeline/debug");
    req.body = body.dump();
    ::qv::httpapi::Reply r = Serve(*router, std::move(req));
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("debug runs took longer than 200ms"), std::string::npos) << r.body;
  }
}

TEST_F(PipelineDebugTest, CompileErrorIsA200WithOnlyPlErrors) {
  json body = Body("logging", "add_key(a", {"x"});
  ::qv::httpapi::Reply r = Post(body.dump());
  EXPECT_EQ(r.status, 200);
  json j = json::parse(r.body, nullptr, false);
  ASSERT_TRUE(j.contains("content")) << r.body;
  const json& c = j["content"];
  // One key alone: a failed compile has no cost, benchmark or plresults.
  ASSERT_EQ(c.size(), 1u) << r.body;
  ASSERT_EQ(c["pl_errors"].size(), 1u);
  // The request's script is "s"; the suffix was added when the scripts were decoded.
  EXPECT_EQ(c["pl_errors"][0]["pos_chain"][0]["file"], "s.p");

  // Another script's error alone does not stop the run.
  body["pipeline"]["logging"]["broken"] = B64("add_key(");
  // Mends the chosen script and leaves "broken" unable to compile. That one is still proper
  // base64, since a decoding error would fail the whole request.
  body["pipeline"]["logging"]["s"] = B64("add_key(a, 1)");
  json ok = Content(body);
  EXPECT_EQ(ok["plresults"].size(), 1u) << ok.dump();
}

TEST_F(PipelineDebugTest, BenchmarkForms) {
  json empty = Body("logging", "add_key(a, 1)", {});
  empty["benchmark"] = true;
  json c = Content(empty);
  EXPECT_EQ(c["benchmark"], "");
  // With no samples the list of results is null, not [].
  EXPECT_TRUE(c["plresults"].is_null());

  json one = Body("logging", "add_key(a, 1)", {"x"});
  one["benchmark"] = true;
  c = Content(one);
  // The figure changes from run to run, so just the unit is checked.
  EXPECT_TRUE(c["benchmark"].get<std::string>().ends_with(" ns/op")) << c.dump();
}

// Stops a run only when the test says so, and tells when it is first polled.
class Gate {
 public:
  // The signals keep a pointer to the gate, so it must outlive the server that runs the scripts;
  // the tests declare the gate first, and it is destroyed last. Each point gets its own Poll, but
  // they share the gate's state.
  scripthost::SignalFactory Factory() {
    return [this]() -> std::unique_ptr<script::Signal> { return std::make_unique<Poll>(this); };
  }
  void WaitPolled() {
    std::unique_lock lock(mu_);
    // The predicate covers a poll that came before the wait began, whose notification nobody
    // heard.
    cv_.wait(lock, [this] { return polled_; });
  }
  // No notification is needed: the runs see the atomic flag at their next poll. The gate does not
  // close again, so later runs stop at once.
  void Open() { open_ = true; }

 private:
  struct Poll final : script::Signal {
    explicit Poll(Gate* g) : g(g) {}
    bool ExitSignal() override {
      {
        // Setting the flag under the mutex keeps WaitPolled from testing it, missing the
        // notification and then sleeping on.
        std::lock_guard lock(g->mu_);
        g->polled_ = true;
      }
      g->cv_.notify_all();
      return g->open_.load();
    }
    Gate* g;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  bool polled_ = false;
  std::atomic<bool> open_ = false;
};

// The debug route, whose runs stop when the gate opens, and a ping route on a
// loopback server.
class GatedServer {
 public:
  explicit GatedServer(Gate& gate) : server_(Routes(gate), APIOptions{}) {
    RegisterAPIMetrics();
    auto port = ServeOnLoopback(server_, &serving_);
    EXPECT_TRUE(port.ok()) << port.status();
    // If serving failed, port 0 gives an address whose requests fail, and the check above has
    // already told why.
    base_ = "http://127.0.0.1:" + std::to_string(port.value_or(0));
  }
  ~GatedServer() {
    // Shutdown has five seconds, which looping runs would outlast, so a test opens its gate before
    // the server goes out of scope.
    EXPECT_TRUE(server_.Shutdown(absl::Seconds(5)));
    // Joined after the shutdown that ends the serving; destroying a thread that is still joinable
    // would end the process.
    if (serving_.joinable()) serving_.join();
  }
  const std::string& base() const { return base_; }

 private:
  // Static because it runs while server_ is being initialised, before the other members exist. The
  // debug route keeps the default total of 60 s, so a gate opened later than that would get an
  // error reply instead of a result.
  static std::shared_ptr<Router> Routes(Gate& gate) {
    CleanHTTPHandler();
    auto router = std::make_shared<Router>();
    EXPECT_TRUE(router
                    ->Handle("POST", "/v1/pipeline/debug",
                             {HandlerWrapper{true}.RawHTTPWrapper(
                                 nullptr, PipelineDebugHandler(gate.Factory()))})
                    .ok());
    EXPECT_TRUE(router
                    ->Handle("GET", "/v1/ping",
                             {HandlerWrapper{true}.RawHTTPWrapper(
                                 nullptr, [](Context&, const Extras&) { return ApiResult::Ok(); })})
                    .ok());
    return router;
  }

  Server server_;
  std::thread serving_;
  std::string base_;
};

TEST(PipelineDebugServer, ALoopingScriptIsStoppedAndTheServerKeepsAnswering) {
  Gate gate;
  GatedServer served(gate);
  const std::string& base = served.base();

  absl::StatusOr<net::Response> looped;
  // The client needs a thread of its own, as its request does not return before the gate opens. It
  // writes `looped`, which the test reads after join().
  std::thread client([&] {
    net::Request r;
    r.method = "POST";
    r.url = base + "/v1/pipeline/debug";
    // The endless loop sits between two marks: the first must be on the returned point, the second
    // must not.
    r.body = Body("logging", "add_key(before, 1)\nfor ;; {\n}\nadd_key(after, 1)", {"x"}).dump();
    looped = net::Cli(nullptr)->Do(std::move(r));
  });
  gate.WaitPolled();  // the script is looping now
  net::Request ping;
  ping.url = base + "/v1/ping";
  auto pong = net::Cli(nullptr)->Do(std::move(ping));
  ASSERT_TRUE(pong.ok()) << pong.status();
  EXPECT_EQ(pong->status_code, 200);
  // Must come before the join, or the client would wait until the total limit ends the run.
  gate.Open();
  client.join();

  ASSERT_TRUE(looped.ok()) << looped.status();
  // A run stopped by its own signal is no failure of the request: the reply is 200 with the point
  // as it stood at the stop.
  EXPECT_EQ(looped->status_code, 200) << looped->body;
  json j = json::parse(looped->body, nullptr, false);
  const json& pt = j["content"]["plresults"][0]["point"];
  EXPECT_EQ(pt["fields"]["before"], 1) << looped->body;
  EXPECT_FALSE(pt["fields"].contains("after"));
}

// Debug requests beyond the few that run at once wait briefly and get 503,
// so that looping scripts cannot take every worker; the API keeps answering.
TEST(PipelineDebugServer, OnlyAFewRequestsRunAtOnce) {
  Gate gate;
  GatedServer served(gate);
  const std::string& base = served.base();

  // With two turns, 18 of the 20 requests must be refused while the other two loop.
  constexpr int kRequests = 20;
  std::mutex mu;
  std::vector<int> statuses;
  std::vector<std::thread> clients;
  for (int i = 0; i < kRequests; ++i) {
    clients.emplace_back([&] {
      net::Request r;
      r.method = "POST";
      r.url = base + "/v1/pipeline/debug";
      r.body = Body("logging", "for ;; {\n}", {"x"}).dump();
      auto got = net::Cli(nullptr)->Do(std::move(r));
      // Locked after the reply has come, so the requests themselves overlap. A transport failure
      // is stored as -1 and breaks the count of 503s below.
      std::lock_guard lock(mu);
      statuses.push_back(got.ok() ? got->status_code : -1);
    });
  }
  // Those without a turn answer while the ones running still loop.
  auto refused_all = [&] {
    std::lock_guard lock(mu);
    // Exactly 18: the two requests with a turn cannot answer while the gate is closed, so a larger
    // count would mean that a run ended early.
    return statuses.size() == static_cast<size_t>(kRequests - kMaxDebugRunsAtOnce);
  };
  // Waits at most 2400 times 25 ms, a minute; refusals are due after about a second, the time a
  // request waits for its turn.
  for (int i = 0; i < 2400 && !refused_all(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // EXPECT, not ASSERT: returning here would skip opening the gate and destroy threads that are
  // still joinable.
  EXPECT_TRUE(refused_all());
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(static_cast<size_t>(std::count(statuses.begin(), statuses.end(), 503)),
              statuses.size());
  }
  // Sent while both runs still loop, so an answer shows that they have left a worker free.
  net::Request ping;
  ping.url = base + "/v1/ping";
  auto pong = net::Cli(nullptr)->Do(std::move(ping));
  EXPECT_TRUE(pong.ok() && pong->status_code == 200);
  gate.Open();
  for (std::thread& t : clients) t.join();
  // The two that had a turn end normally once the gate opens, which also shows that they were
  // running and not refused.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), kMaxDebugRunsAtOnce);
}

}  // namespace
}  // namespace qv::httpapi::pipeline_debug_test
