// The built agent end to end: bodies in line protocol, JSON and protobuf
// POSTed to its write routes reach a stand-in gateway, decoded there and
// compared point by point, with the token, headers and body encoding the
// configuration asks for; an orderly stop keeps unsent points on disk; and
// start-up refuses a main file that does not parse.
#include <set>

#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "agent/e2e_fixture.h"
#include "point/encoder.h"
#include "scripthost/registry.h"

namespace qv::agent {
namespace {

using testing::AgentProcess;
using testing::Eventually;
using testing::GatewayPoints;

struct Body {
  std::string path, content_type, text;
  point::Encoding enc;
};

// Builds four bodies holding six points, stamped now to now + 5 without a repeat, since the caller
// finds a received point by its time alone. Four points go to the metric route and two to the
// logging route.
std::vector<Body> Bodies(int64_t now) {
  std::vector<Body> out;
  out.push_back({"/v1/write/metric", "", absl::StrFormat(
                     "cpu,core=0 usage=1.5,count=3i,ok=true %d\n"
                     "cpu,core=1 usage=2.25,count=-4i %d\n",
                     now, now + 1),
                 point::Encoding::kLineProtocol});
  out.push_back({"/v1/write/logging", "application/json",
                 absl::StrFormat("[{\"measurement\":\"app\",\"tags\":{\"env\":\"t\"},"
                                 "\"fields\":{\"message\":\"hello\",\"n\":2},\"time\":%d}]",
                                 now + 2),
                 point::Encoding::kJSON});
  std::vector<point::PointRef> pb = {
      point::NewPoint("mem", point::KVs().AddTag("zone", "z").Add("used", int64_t{42}),
                      {point::WithTimestamp(now + 3)}),
      point::NewPoint("mem", point::KVs().AddTag("zone", "y").Add("free", 0.5),
                      {point::WithTimestamp(now + 4)}),
  };
  auto enc = point::GetEncoder({point::WithEncEncoding(point::Encoding::kProtobuf)});
  auto parts = enc->Encode(pb);
  point::PutEncoder(std::move(enc));
  // The function returns a value, so a fatal assertion cannot be used here. A failed encoding is
  // reported and the body below is left empty instead of reading a missing part.
  EXPECT_TRUE(parts.ok() && parts->size() == 1u);
  out.push_back({"/v1/write/metric", std::string(point::HTTPContentType(point::Encoding::kProtobuf)),
                 parts.ok() ? (*parts)[0] : "", point::Encoding::kProtobuf});
  out.push_back({"/v1/write/logging", "",
                 absl::StrFormat("nginx,env=prod message=\"GET /\",status=\"info\" %d\n", now + 5),
                 point::Encoding::kLineProtocol});
  return out;
}

// What the gateway must see: the body's own points with the host tag, and
// for logging the default status and, for line protocol, the write route's
// source address.
std::vector<point::PointRef> Expected(const Body& b) {
  // Decoding the posted text itself, with the decoder of its own encoding, gives the expected
  // fields the types that encoding yields, so no second table of values has to be kept in step
  // with Bodies.
  auto dec = point::GetDecoder({point::WithDecEncoding(b.enc)});
  std::vector<point::PointRef> pts;
  EXPECT_TRUE(dec->Decode(b.text, &pts).ok()) << b.text;
  point::PutDecoder(std::move(dec));
  for (auto& p : pts) {
    p->AddTag("host", testing::kHost);
    if (b.path == "/v1/write/logging") {
      if (b.enc == point::Encoding::kLineProtocol) p->AddTag("collector_source_ip", "127.0.0.1");
      // The line-protocol logging body already carries this same status; the JSON body has none
      // and gains it here.
      p->Add("status", "info");
    }
  }
  return pts;
}

class AgentE2E : public ::testing::Test {
 protected:
  // Both members outlive an AgentProcess declared in a test body, so its directory and gateway are
  // still there when it is destroyed.
  base::TestTempDir dir_;
  net::testing::StandInServer gw_;
};

TEST_F(AgentE2E, WrittenPointsReachTheGatewayFieldByField) {
  struct EncCase {
    std::string content_encoding;
    std::string want_type;
  };
  // The configured version decides the type sent on, whatever encoding the body came in: "v2" must
  // leave as protobuf and "v1" as line protocol.
  const EncCase encs[] = {
      {"v2", std::string(point::HTTPContentType(point::Encoding::kProtobuf))},
      {"v1", std::string(point::HTTPContentType(point::Encoding::kLineProtocol))},
  };
  for (const EncCase& ec : encs) {
    SCOPED_TRACE(ec.content_encoding);
    // A directory and gateway for this round alone, so points of the previous round cannot enter
    // the counts below.
    base::TestTempDir dir;
    net::testing::StandInServer gw;
    AgentProcess agent(dir);
    agent.WriteConf(gw.URL(), "  content_encoding = \"" + ec.content_encoding + "\"\n");
    agent.Start();
    const int64_t now = absl::ToUnixNanos(absl::Now());
    // Grouped by path because the gateway is queried by path: the four bodies add up to four
    // metric points and two logging points.
    std::map<std::string, std::vector<point::PointRef>> want;
    for (const Body& b : Bodies(now)) {
      auto r = agent.Post(b.path, b.text, b.content_type);
      ASSERT_TRUE(r.ok()) << r.status();
      ASSERT_EQ(r->status_code, 200) << r->body;
      for (auto& p : Expected(b)) want[b.path].push_back(p);
    }
    for (const auto& [path, pts] : want) {
      // The wait accepts more points than wanted, so a surplus does not end in a timeout; the
      // exact comparison after it then reports the surplus.
      ASSERT_TRUE(Eventually([&] { return GatewayPoints(gw, path).size() >= pts.size(); }))
          << path << "\n" << agent.Log();
      std::vector<point::PointRef> got = GatewayPoints(gw, path);
      ASSERT_EQ(got.size(), pts.size()) << path;
      for (const auto& w : pts) {
        // Bodies may be batched or arrive in another order than posted, so the match goes by
        // timestamp and not by position.
        auto it = std::find_if(got.begin(), got.end(), [&](const point::PointRef& g) {
          return g->UnixNano() == w->UnixNano();
        });
        ASSERT_NE(it, got.end()) << w->LineProto();
        auto [same, why] = w->EqualWithReason(it->get());
        EXPECT_TRUE(same) << why << "\nwant " << w->LineProto() << "\ngot  " << (*it)->LineProto();
      }
    }
    for (const auto& r : gw.Requests()) {
      // The agent may ask the gateway for other things than writes, and the checks below hold for
      // writes only.
      if (r.path.rfind("/v1/write/", 0) != 0) continue;
      EXPECT_EQ(r.raw_query, std::string("token=") + testing::kToken);
      EXPECT_EQ(net::HeaderValue(r.headers, "Content-Encoding").value_or(""), "gzip");
      EXPECT_EQ(net::HeaderValue(r.headers, "Content-Type").value_or(""), ec.want_type);
      EXPECT_TRUE(net::HeaderValue(r.headers, "X-Points").has_value());
    }
    EXPECT_EQ(agent.Stop(), 0) << agent.Log();
  }
}

TEST_F(AgentE2E, AnOrderlyStopKeepsUnsentPointsForTheNextStart) {
  // The gateway refuses metric writes until after the stop, so the points cannot count as
  // delivered before the agent ends.
  gw_.Script("/v1/write/metric", {{.status = 503}});
  AgentProcess agent(dir_);
  // Bodies that failed before the stop wait in the fail cache: retried every
  // 2 s instead of every 30 s, so the wait below stays short.
  agent.WriteConf(gw_.URL(), "  [halvern.wal]\n    fail_cache_clean_interval = \"2s\"\n");
  agent.Start();
  const int64_t now = absl::ToUnixNanos(absl::Now());
  std::string lines;
  // The 50 points get the times now to now + 49, which serve as their identity after the restart.
  for (int i = 0; i < 50; ++i) absl::StrAppendFormat(&lines, "kept,i=%d v=%di %d\n", i, i, now + i);
  auto r = agent.Post("/v1/write/metric", lines, "");
  // The agent answers 200 although its gateway is refusing: the answer means the points were taken
  // over, not that they were sent on.
  ASSERT_TRUE(r.ok() && r->status_code == 200);
  EXPECT_EQ(agent.Stop(), 0) << agent.Log();

  gw_.Script("/v1/write/metric", {{.status = 200}});
  // Counted while no agent runs, so the number cannot move. Bodies sent before the stop may
  // already be on record, and the loop below skips them to look only at what came after the
  // restart.
  const size_t before = GatewayPoints(gw_, "/v1/write/metric").size();
  agent.Start();
  // Retried from the fail cache or the queue after the restart.
  std::set<int64_t> seen;
  ASSERT_TRUE(Eventually([&] {
    // Rebuilt on each poll. As a set it counts a point sent twice once, so a repeated delivery
    // does not hide a missing point.
    seen.clear();
    auto all = GatewayPoints(gw_, "/v1/write/metric");
    for (size_t i = before; i < all.size(); ++i) seen.insert(all[i]->UnixNano());
    return seen.size() == 50;
  }, 1200)) << seen.size() << "\n" << agent.Log();
  EXPECT_EQ(agent.Stop(), 0);
}

// Names of the points the gateway received on `path`.
std::multiset<std::string> Names(const net::testing::StandInServer& gw, const std::string& path) {
  // A multiset keeps repeats, so a point that arrived twice would fail the comparison with a
  // single name.
  std::multiset<std::string> out;
  for (const auto& p : GatewayPoints(gw, path)) out.insert(p->Name());
  return out;
}

TEST_F(AgentE2E, FiltersDropPointsAndABrokenInputFileIsPassedOver) {
  AgentProcess agent(dir_);
  agent.WriteConf(gw_.URL(), "",
                  "[io]\n  [io.filters]\n    metric = [\"{ measurement = 'dropme' }\"]\n"
                  "    logging = [\"{ level = 'debug' }\"]\n");
  // The header lacks its second closing bracket. The temporary stream closes at the end of the
  // statement, so the file is complete before the agent starts and reads it.
  std::ofstream(dir_.At("conf.d/broken.conf")) << "[[inputs.prom]\n  urls = 3\n";
  agent.Start();
  const int64_t now = absl::ToUnixNanos(absl::Now());
  auto r = agent.Post("/v1/write/metric",
                      absl::StrFormat("dropme v=1i %d\nkeepme v=2i %d\n", now, now), "");
  ASSERT_TRUE(r.ok() && r->status_code == 200);
  r = agent.Post("/v1/write/logging",
                 absl::StrFormat("app level=\"debug\" %d\napp level=\"error\" %d\n", now, now),
                 "");
  ASSERT_TRUE(r.ok() && r->status_code == 200);
  ASSERT_TRUE(Eventually([&] {
    // Two is the sum over both routes: one of two points must survive on each. The checks after
    // the wait tell which ones did.
    return Names(gw_, "/v1/write/metric").size() + Names(gw_, "/v1/write/logging").size() >= 2;
  })) << agent.Log();
  EXPECT_EQ(Names(gw_, "/v1/write/metric"), std::multiset<std::string>{"keepme"});
  auto logging = GatewayPoints(gw_, "/v1/write/logging");
  ASSERT_EQ(logging.size(), 1u);
  EXPECT_EQ(logging[0]->GetS("level").value_or(""), "error");
  // Passing over the broken file must leave a trace: the log has to name it.
  EXPECT_NE(agent.Log().find("broken.conf"), std::string::npos) << agent.Log();
  EXPECT_EQ(agent.Stop(), 0);
}

// Runs only once the script built-ins it uses are part of the build.
TEST_F(AgentE2E, AWorkspaceScriptChangesPointsOnTheWay) {
  const auto& calls = *scripthost::DefaultRegistry().CallTable();
  if (!calls.contains("rename") || !calls.contains("drop")) {
    GTEST_SKIP() << "the rename and drop built-ins are not in this build";
  }
  // The directory gives the script its category and the file name ties it to points named "app".
  // Both must exist before the start.
  std::filesystem::create_directories(dir_.path() / "pipeline/logging");
  std::ofstream(dir_.At("pipeline/logging/app.p"))
      << "rename(\"renamed\", old)\nif kind == \"noise\" {\n  drop()\n}\n";
  AgentProcess agent(dir_);
  agent.WriteConf(gw_.URL());
  agent.Start();
  const int64_t now = absl::ToUnixNanos(absl::Now());
  auto r = agent.Post("/v1/write/logging",
                      absl::StrFormat("app old=\"v\",kind=\"keep\" %d\n"
                                      "app old=\"v\",kind=\"noise\" %d\n",
                                      now, now + 1),
                      "");
  ASSERT_TRUE(r.ok() && r->status_code == 200);
  ASSERT_TRUE(Eventually([&] { return !GatewayPoints(gw_, "/v1/write/logging").empty(); }));
  auto got = GatewayPoints(gw_, "/v1/write/logging");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0]->KVs().Has("renamed"));
  EXPECT_FALSE(got[0]->KVs().Has("old"));
  EXPECT_EQ(agent.Stop(), 0);
}

TEST_F(AgentE2E, ARefusedTokenIsLoggedOnceAndThePointsAreKept) {
  gw_.Script("/v1/write/metric", {{.status = 401, .body = "bad token"}});
  AgentProcess agent(dir_);
  // A short retry interval makes refusals repeat within the test, which the once-only log check
  // needs.
  agent.WriteConf(gw_.URL(), "  [halvern.wal]\n    fail_cache_clean_interval = \"200ms\"\n");
  agent.Start();
  const int64_t now = absl::ToUnixNanos(absl::Now());
  for (int i = 0; i < 3; ++i) {
    auto r = agent.Post("/v1/write/metric", absl::StrFormat("kept v=%di %d\n", i, now + i), "");
    ASSERT_TRUE(r.ok() && r->status_code == 200);
  }
  // The switch to 200 waits for four requests, more than the three bodies posted, so the agent has
  // had cause to repeat itself before the log is counted.
  ASSERT_TRUE(Eventually([&] { return gw_.RequestCount() >= 4; })) << agent.Log();
  gw_.Script("/v1/write/metric", {{.status = 200}});
  std::set<int64_t> seen;
  ASSERT_TRUE(Eventually([&] {
    seen.clear();
    for (const auto& r : gw_.Requests()) {
      if (r.path != "/v1/write/metric") continue;
      if (auto pts = testing::DecodeGatewayBody(r); pts.ok()) {
        // The times now to now + 2 identify the three points, so repeated attempts at the same
        // body add nothing.
        for (const auto& p : *pts) seen.insert(p->UnixNano());
      }
    }
    return seen.size() == 3;
  })) << agent.Log();
  // One copy of the log serves both the count and the failure message.
  const std::string log = agent.Log();
  size_t lines = 0;
  const std::string line = "token refused, data kept for retry";
  // Resuming one character past a hit finds the next one and ends at npos. Three posts and their
  // retries must still give a count of 1.
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_EQ(agent.Stop(), 0);
}

// Another server took the agent's port between its choice and the agent's
// bind (a test's stand-in answering 200 to everything): its answers are not
// taken for the agent's, whose writes reach the agent and its gateway.
TEST_F(AgentE2E, AnswersFromAnotherServerOnItsPortAreNotTakenForTheAgents) {
  net::testing::StandInServer squatter;
  // The agent is given the port the other server already holds.
  AgentProcess agent(dir_, squatter.port());
  agent.WriteConf(gw_.URL());
  agent.Start();
  // The point carries no timestamp, as this test asks only where the write ends up, not which
  // point arrived.
  auto r = agent.Post("/v1/write/metric", "taken v=1i\n", "");
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->status_code, 200) << r->body;
  // Other requests may have landed on this server, so only the write path counts as a failure.
  for (const auto& req : squatter.Requests()) {
    EXPECT_NE(req.path, "/v1/write/metric") << "a write went to the other server";
  }
  EXPECT_TRUE(Eventually([&] { return !GatewayPoints(gw_, "/v1/write/metric").empty(); }))
      << agent.Log();
  EXPECT_EQ(agent.Stop(), 0);
}

TEST_F(AgentE2E, StartUpRefusesABrokenMainFileWithItsLine) {
  AgentProcess agent(dir_);
  std::ofstream(agent.MainConf()) << "[http_api]\n  listen = \"127.0.0.1:1\"\n[io\n";
  // RunToEnd is used in place of Start, since the process is expected to exit by itself and its
  // code and output are what is checked.
  auto [code, out] = agent.RunToEnd();
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find(agent.MainConf()), std::string::npos) << out;
  EXPECT_NE(out.find("line 3"), std::string::npos) << out;
}

}  // namespace
}  // namespace qv::agent
