// The built agent reloaded by each road a user has: GET /v1/zcx/reload, GET
// /restart with the workspace token, and the control application's reload
// action through the upgrader's websocket bridge. After a reload an input
// added to conf.d runs, a removed one stops, an edited workspace script
// takes effect, the remote-write route still answers, the token-checked
// and gateway routes and an ENV_* override behave as before; a conf.d or
// main file that does not load fails the reload with its cause and leaves
// the running agent as it was. A reload storm under writers loses no
// acknowledged point and leaves no descriptors or threads behind.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "agent/e2e_fixture.h"
#include "base/test_scoped_env.h"
#include "httpapi/zcx_routes.h"
#include "prom/remote_write_testing.h"
#include "scripthost/registry.h"
#include "upgrader/agent_api.h"
#include "upgrader/bridge.h"
#include "zcx/client.h"
#include "zcx/testing/ws_server.h"

namespace qv::agent {
namespace {

using testing::AgentProcess;
using testing::Eventually;
using testing::GatewayPoints;

constexpr char kSecret[] = "zcx_e2e_secret_0123456789";
constexpr char kEnvTags[] = "ENV_GLOBAL_HOST_TAGS";

std::string RemoteWriteConf(const std::string& path) {
  return absl::StrFormat("[[inputs.prom_remote_write]]\n  path = \"%s\"\n", path);
}

// One sample whose "rw" label names the route it was sent to.
std::string RemoteWriteBody(const std::string& route, int64_t ms) {
  return prom::testing::EncodeWriteRequest(
      {{{{"__name__", "e2e_samples"}, {"rw", route}}, {{1, ms}}}});
}

size_t Count(const std::string& dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                           std::filesystem::directory_iterator{}));
}

// What the open descriptors of `proc` refer to, one per line.
std::string Descriptors(const std::string& proc) {
  std::string out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    absl::StrAppend(&out, e.path().filename().string(), " ",
                    std::filesystem::read_symlink(e.path(), ec).string(), "\n");
  }
  return out;
}

// Public: the reload roads drive it.
class ReloadE2E : public ::testing::Test {
 public:
  void SetUp() override {
    agent_.WriteConf(gw_.URL(), "", absl::StrCat("[zcx]\n  secret = \"", kSecret, "\"\n"));
    main_conf_ = testing::ReadAll(agent_.MainConf());
  }

  void Conf(const std::string& name, const std::string& text) {
    std::ofstream(dir_.At("conf.d/" + name)) << text;
  }

  int RemoteWrite(const std::string& route) {
    auto r = agent_.Post("/" + route, RemoteWriteBody(route, absl::ToUnixMillis(absl::Now())),
                         "application/x-protobuf");
    return r.ok() ? r->status_code : -1;
  }

  // The status of GET `path` on the agent, -1 without an answer.
  int Status(const std::string& path, std::string* body = nullptr) {
    auto r = agent_.Post(path, "", "", "GET");
    if (body && r.ok()) *body = r->body;
    return r.ok() ? r->status_code : -1;
  }

  size_t PointsOf(const std::string& route) {
    size_t n = 0;
    for (const auto& p : GatewayPoints(gw_, "/v1/write/metric")) {
      if (p->GetTag("rw") == route) ++n;
    }
    return n;
  }

  // GET /v1/zcx<path> with the remote-control secret.
  absl::StatusOr<net::Response> ZCX(const std::string& path) {
    net::Request req;
    req.url = agent_.URL("/v1/zcx" + path);
    req.headers.push_back({std::string(httpapi::kZCXSecretHeader), kSecret});
    return http_->Do(std::move(req));
  }

  base::TestTempDir dir_;
  net::testing::StandInServer gw_;
  AgentProcess agent_{dir_};
  std::string main_conf_;
  std::shared_ptr<net::Client> http_ = net::Cli(nullptr);
};

// A reload road: true when the reload was reported done, with what came back.
using Road = std::function<bool(ReloadE2E&, std::string*)>;

// The control application's link as the upgrader keeps it: its action table
// forwards the reload action to the agent's /v1/zcx/reload.
class ControlLink {
 public:
  explicit ControlLink(const std::string& agent_url) {
    upgrader::BridgeSettings s;
    s.agent_url = agent_url;
    s.agent = std::make_shared<upgrader::AgentAPI>(
        [] { return std::string(kSecret); }, net::Cli(nullptr));
    bridge_ = std::make_unique<upgrader::Bridge>(std::move(s));
    zcx::Quorvel q;
    q.URL = agent_url;
    q.WorkspaceUUID = "wksp_e2e";
    q.ConnID = q.GetConnID(ws_.URL());
    auto client = zcx::NewClient({zcx::WithWebsocketAddress(ws_.URL()),
                                  zcx::WithActionHandlerMap(bridge_->actions()),
                                  zcx::WithQuorvel(q)});
    EXPECT_TRUE(client.ok()) << client.status();
    if (client.ok()) client_ = *std::move(client);
    if (client_) client_->Start();
    EXPECT_TRUE(ws_.NextHeader().has_value()) << "the link did not connect";
  }
  ~ControlLink() {
    if (client_) client_->Stop();
  }

  // The reply's data to a reload action.
  std::string Reload() {
    ws_.Send(absl::StrCat(R"({"MessageType":1,"id":)", ++id_,
                          R"(,"action":"reload_quorvel_action","data":null})"));
    for (;;) {
      std::optional<zcx::Frame> f = ws_.NextFrame(std::chrono::seconds(120));
      if (!f) return "<no reply>";
      auto m = zcx::WebsocketMessage::FromJSON(f->data);
      if (m.ok() && m->Action == "reload_quorvel_action" && m->ID == id_) return m->Data;
    }
  }

 private:
  zcx::testing::WsTestServer ws_;
  std::unique_ptr<upgrader::Bridge> bridge_;
  std::shared_ptr<zcx::Client> client_;
  int64_t id_ = 0;
};

struct RoadCase {
  std::string name;
  Road reload;
};

std::vector<RoadCase> Roads(std::shared_ptr<std::unique_ptr<ControlLink>> link) {
  return {
      {"zcx route",
       [](ReloadE2E& t, std::string* out) {
         auto r = t.ZCX("/reload");
         if (!r.ok()) return false;
         *out = r->body;
         return absl::StrContains(r->body, "\"success\":true");
       }},
      {"restart route",
       [](ReloadE2E& t, std::string* out) {
         return t.Status(absl::StrCat("/restart?token=", testing::kToken), out) == 200;
       }},
      {"websocket action",
       [link](ReloadE2E& t, std::string* out) {
         if (!*link) *link = std::make_unique<ControlLink>(t.agent_.URL(""));
         *out = (*link)->Reload();
         return absl::StrContains(*out, "\"success\":true");
       }},
  };
}

class ReloadRoads : public ReloadE2E, public ::testing::WithParamInterface<int> {};

TEST_P(ReloadRoads, ReloadTakesEffectAndAFailedOneKeepsTheAgentAsItWas) {
  auto link = std::make_shared<std::unique_ptr<ControlLink>>();
  const RoadCase road = Roads(link)[GetParam()];
  SCOPED_TRACE(road.name);
  const auto& calls = *scripthost::DefaultRegistry().CallTable();
  const bool scripts = calls.contains("add_key");
  base::ScopedEnv env(kEnvTags, "e2e_env=kept");
  Conf("rw_a.conf", RemoteWriteConf("/rw_a"));
  Conf("rw_b.conf", RemoteWriteConf("/rw_b"));
  std::filesystem::create_directories(dir_.path() / "pipeline/logging");
  std::ofstream(dir_.At("pipeline/logging/app.p")) << "add_key(\"ver\", \"one\")\n";
  agent_.Start();

  EXPECT_EQ(RemoteWrite("rw_a"), 204);
  EXPECT_EQ(RemoteWrite("rw_b"), 204);
  EXPECT_EQ(RemoteWrite("rw_c"), 404);
  const int query_before = agent_.Post("/v1/query/raw", "{}", "application/json")->status_code;
  EXPECT_EQ(Status("/restart?token=tkn_wrong"), 403);

  // Added, removed and edited; then reloaded.
  Conf("rw_c.conf", RemoteWriteConf("/rw_c"));
  std::filesystem::remove(dir_.At("conf.d/rw_b.conf"));
  std::ofstream(dir_.At("pipeline/logging/app.p")) << "add_key(\"ver\", \"two\")\n";
  std::string said;
  ASSERT_TRUE(road.reload(*this, &said)) << said << "\n" << agent_.Log();

  // The server restarts behind the reply: the new routes come with it.
  ASSERT_TRUE(Eventually([&] { return RemoteWrite("rw_c") == 204; })) << agent_.Log();
  ASSERT_TRUE(Eventually([&] { return RemoteWrite("rw_b") == 404; })) << agent_.Log();
  EXPECT_EQ(RemoteWrite("rw_a"), 204);
  EXPECT_TRUE(Eventually([&] { return PointsOf("rw_c") >= 1; })) << agent_.Log();
  EXPECT_EQ(Status("/restart?token=tkn_wrong"), 403);
  auto query_after = agent_.Post("/v1/query/raw", "{}", "application/json");
  ASSERT_TRUE(query_after.ok());
  EXPECT_EQ(query_after->status_code, query_before) << query_after->body;
  EXPECT_FALSE(absl::StrContains(query_after->body, "halvernTokenMissing")) << query_after->body;

  const int64_t now = absl::ToUnixNanos(absl::Now());
  auto w = agent_.Post("/v1/write/logging", absl::StrFormat("app message=\"m\" %d\n", now), "");
  ASSERT_TRUE(w.ok() && w->status_code == 200);
  point::PointRef logged;
  ASSERT_TRUE(Eventually([&] {
    for (const auto& p : GatewayPoints(gw_, "/v1/write/logging")) {
      if (p->UnixNano() == now) logged = p;
    }
    return logged != nullptr;
  })) << agent_.Log();
  EXPECT_EQ(logged->GetTag("e2e_env"), "kept") << logged->LineProto();
  if (scripts) EXPECT_EQ(logged->GetS("ver").value_or(""), "two") << logged->LineProto();

  // A conf.d file that does not load: reported, and nothing changes.
  Conf("broken.conf", "[[inputs.prom_remote_write]\n");
  Conf("rw_d.conf", RemoteWriteConf("/rw_d"));
  EXPECT_FALSE(road.reload(*this, &said)) << said;
  EXPECT_TRUE(absl::StrContains(agent_.Log(), "broken.conf")) << agent_.Log();
  EXPECT_EQ(RemoteWrite("rw_a"), 204);
  EXPECT_EQ(RemoteWrite("rw_c"), 204);
  EXPECT_EQ(RemoteWrite("rw_d"), 404);
  std::filesystem::remove(dir_.At("conf.d/broken.conf"));
  std::filesystem::remove(dir_.At("conf.d/rw_d.conf"));

  // A main file that no longer parses: reported; the gateway client stays
  // (the token is still known) and points still reach the gateway.
  std::ofstream(agent_.MainConf(), std::ios::app) << "[io\n";
  EXPECT_FALSE(road.reload(*this, &said)) << said;
  EXPECT_TRUE(absl::StrContains(agent_.Log(), "main configuration kept")) << agent_.Log();
  std::string restart;
  EXPECT_EQ(Status(absl::StrCat("/restart?token=", testing::kToken), &restart), 500) << restart;
  EXPECT_EQ(RemoteWrite("rw_a"), 204);
  const size_t before = PointsOf("rw_a");
  EXPECT_EQ(RemoteWrite("rw_a"), 204);
  EXPECT_TRUE(Eventually([&] { return PointsOf("rw_a") > before; })) << agent_.Log();
  std::ofstream(agent_.MainConf()) << main_conf_;
  EXPECT_TRUE(road.reload(*this, &said)) << said;
  link->reset();
  EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
}

std::string RoadName(const ::testing::TestParamInfo<int>& p) {
  static const char* const kNames[] = {"ZCXRoute", "RestartRoute", "WebsocketAction"};
  return kNames[p.param];
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, ReloadRoads, ::testing::Values(0, 1, 2), RoadName);

// 20 reloads, one every 200 ms, while 8 clients write. A write the agent
// could not take (refused connection while the server restarts, or no
// answer) is sent again; every one answered 2xx must reach the gateway.
TEST_F(ReloadE2E, AReloadStormLosesNoAcknowledgedPointAndLeavesNothingBehind) {
  Conf("rw_a.conf", RemoteWriteConf("/rw_a"));
  agent_.Start();
  const std::string proc = absl::StrCat("/proc/", agent_.Pid());
  auto reload = [&] {
    for (int i = 0; i < 100; ++i) {
      auto r = ZCX("/reload");
      if (r.ok()) return absl::StrContains(r->body, "\"success\":true");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  // Warm: the first reload and writes make the threads and connections that
  // stay.
  ASSERT_TRUE(reload());
  ASSERT_TRUE(Eventually([&] { return RemoteWrite("rw_a") == 204; }));
  std::this_thread::sleep_for(std::chrono::seconds(11));  // inputs past their start delay
  const size_t fds = Count(proc + "/fd"), threads = Count(proc + "/task");
  const std::string fds_before = Descriptors(proc);

  std::atomic<bool> stop{false};
  std::mutex mu;
  std::set<std::string> acked;
  std::atomic<int> retried{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&, w] {
      auto cli = net::Cli(nullptr);
      for (int i = 0; !stop; ++i) {
        const std::string id = absl::StrCat(w, "_", i);
        for (;;) {
          net::Request req;
          req.method = "POST";
          req.url = agent_.URL("/v1/write/metric");
          req.body = absl::StrFormat("storm,id=%s v=%di\n", id, i);
          auto r = cli->Do(std::move(req));
          if (r.ok() && r->status_code / 100 == 2) break;
          ++retried;
          if (stop) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::lock_guard<std::mutex> lock(mu);
        acked.insert(id);
      }
    });
  }
  int reloaded = 0;
  for (int i = 0; i < 20; ++i) {
    reloaded += reload() ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  stop = true;
  for (auto& t : writers) t.join();
  EXPECT_EQ(reloaded, 20) << agent_.Log();
  ASSERT_FALSE(acked.empty());

  std::set<std::string> seen;
  ASSERT_TRUE(Eventually([&] {
    seen.clear();
    for (const auto& p : GatewayPoints(gw_, "/v1/write/metric")) {
      if (p->Name() == "storm") seen.insert(p->GetTag("id"));
    }
    return std::includes(seen.begin(), seen.end(), acked.begin(), acked.end());
  })) << acked.size() << " acknowledged, " << seen.size() << " at the gateway\n"
      << agent_.Log();
  EXPECT_TRUE(Eventually([&] { return RemoteWrite("rw_a") == 204; }));

  // Stopped inputs and servers end within their start delay and shutdown.
  // Something kept per reload would add at least 20; the gateway clients may
  // hold one more HTTP transport than after the warm start (an event fd, an
  // epoll fd, a timer and a connection or two) and a queue one more position
  // file once it was read.
  size_t fds_after = 0, threads_after = 0;
  EXPECT_TRUE(Eventually([&] {
    fds_after = Count(proc + "/fd");
    threads_after = Count(proc + "/task");
    return fds_after <= fds + 8 && threads_after <= threads + 2;
  })) << "descriptors " << fds << " -> " << fds_after << ", threads " << threads << " -> "
      << threads_after << " (" << retried << " writes sent again)\nbefore:\n"
      << fds_before << "after:\n"
      << Descriptors(proc);
  EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
}

}  // namespace
}  // namespace qv::agent
