/*
 * Drives a real Bridge between two local servers: a scripted HTTP agent and a websocket server in
 * the role of the control application. A test scripts the agent's info reply, calls SyncQuorvel on
 * its own thread or lets Run do it, then reads what arrived on the websocket side or sends an
 * action there and reads the answer. Service calls go to a shared record and the log is captured,
 * so effects outside the two servers can be checked too. Tests that send actions first wait for an
 * update_quorvel frame, which shows that the link is up.
 */
#include "upgrader/bridge.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include "base/test_temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/testing/stand_in_server.h"
#include "upgrader/test_fakes.h"
#include "zcx/testing/ws_server.h"

namespace qv::upgrader {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr const char* kSecret = "bridge-shared-secret-1";

// An empty workspace leaves ConnID empty. Otherwise GetConnID runs after the other fields are set,
// so another workspace gives another id, which is what makes the bridge replace its client in the
// first test.
std::string InfoReply(bool enable, const std::string& server, const std::string& workspace) {
  zcx::Quorvel q;
  q.ID = "id1";
  q.RunTimeID = "run1";
  q.HostName = "h1";
  q.WorkspaceUUID = workspace;
  q.ConnID = workspace.empty() ? "" : q.GetConnID(server);
  zcx::ZCXResponse r;
  r.SetSuccess(absl::StrCat(R"({"quorvel":)", q.Bytes(), R"(,"config":{"ZCXConfig":{"enable":)",
                            enable ? "true" : "false", R"(,"websocket_server":)",
                            zcx::JSONText(server), "}}}"));
  return r.Bytes();
}

class BridgeTest : public ::testing::Test {
 protected:
  // The secret and the restart function are read through `this` at each call, so a test may change
  // them after the bridge is made. The bridge refers to fixture members and must go first; a local
  // unique_ptr in the test body does that.
  std::unique_ptr<Bridge> MakeBridge() {
    BridgeSettings s;
    s.agent_url = agent_.URL();
    s.agent = std::make_shared<AgentAPI>([this] { return secret_; }, nullptr);
    s.upgrader = std::make_shared<SelfUpgrader>(
        installer::road::DefaultMainConfig(),
        UpgradeHost{[r = service_] {
          // Each service handed out writes to the same record, so a test can read the calls back
          // from service_ whichever object made them.
          return absl::StatusOr<std::unique_ptr<service::Service>>(
              std::make_unique<testing::RecordingService>(r));
        }},
        log_.logger, stop_);
    s.restart_agent = [this] { return restart_(); };
    s.logger = log_.logger;
    // Whatever wait the client asks for between heartbeats, it gets 5 ms, or less when `closed`
    // closes, so no test sits through a real interval.
    s.client_options = {zcx::WithHeartbeatWait(
        [](std::chrono::nanoseconds, const base::Sem& closed) { return closed.SleepOrClose(5ms); })};
    return std::make_unique<Bridge>(std::move(s));
  }

  // One scripted reply serves several syncs: the first test calls SyncQuorvel twice after a single
  // Info(true).
  void Info(bool enable, const std::string& workspace = "wksp_1") {
    agent_.Script("/v1/zcx/info", {{200, {}, InfoReply(enable, zcx_.URL(), workspace)}});
  }

  // The next frame whose action is `action`, skipping others.
  std::optional<zcx::WebsocketMessage> Next(const std::string& action) {
    // Skipped frames are used up, so a test must ask for actions in the order they arrive. A frame
    // that does not parse is skipped like one of another action, and nullopt means that no further
    // frame came.
    for (;;) {
      std::optional<zcx::Frame> f = zcx_.NextFrame();
      if (!f) return std::nullopt;
      absl::StatusOr<zcx::WebsocketMessage> m = zcx::WebsocketMessage::FromJSON(f->data);
      if (m.ok() && m->Action == action) return *m;
    }
  }

  // Sends an action from the control application and returns the reply's data.
  std::string Act(int64_t id, const std::string& action, const std::string& data = "null") {
    // `data` goes in as raw JSON, so the caller passes null or a whole object. The reply is
    // matched by its action name and not by its id, so only one request per action should be open
    // at a time.
    zcx_.Send(absl::StrCat(R"({"MessageType":1,"id":)", id, R"(,"action":")", action,
                           R"(","data":)", data, "}"));
    std::optional<zcx::WebsocketMessage> reply = Next(action);
    return reply ? reply->Data : "<no reply>";
  }

  net::testing::StandInServer agent_;
  zcx::testing::WsTestServer zcx_;
  std::shared_ptr<testing::ServiceRecord> service_ = std::make_shared<testing::ServiceRecord>();
  testing::CapturedLogger log_;
  std::string secret_ = kSecret;
  std::function<absl::Status()> restart_ = [] { return absl::OkStatus(); };
  // Handed to the upgrader by reference and not closed by any test here; RunEndsWhenStopped closes
  // a local one.
  base::Sem stop_;
};

TEST_F(BridgeTest, FollowsTheAgentsRemoteControlSetting) {
  auto bridge = MakeBridge();
  Info(false);
  bridge->SyncQuorvel();
  EXPECT_EQ(bridge->client(), nullptr);
  // A connection attempt would show up as a header, so this waits 100 ms for something that must
  // not come.
  EXPECT_FALSE(zcx_.NextHeader(100ms).has_value());

  Info(true);
  bridge->SyncQuorvel();
  std::optional<std::string> header = zcx_.NextHeader();
  ASSERT_TRUE(header.has_value());
  EXPECT_THAT(*header, HasSubstr(R"("workspace_uuid":"wksp_1")"));
  EXPECT_THAT(*header, HasSubstr(absl::StrCat(R"("url":")", agent_.URL(), R"(")")));
  ASSERT_TRUE(Next("update_quorvel").has_value());

  // Same connection id: same client, one more notification per sync.
  bridge->SyncQuorvel();
  std::optional<zcx::WebsocketMessage> update = Next("update_quorvel");
  ASSERT_TRUE(update.has_value());
  // The descriptor travels as JSON text inside a string, so its quotes arrive with backslashes and
  // the raw literal has to contain them.
  EXPECT_THAT(update->Data, HasSubstr(R"(\"status\":\"running\")"));
  // Two syncs but one accepted connection: the second update came over the first client.
  EXPECT_EQ(zcx_.Accepted(), 1);

  // A new workspace replaces the client.
  Info(true, "wksp_2");
  bridge->SyncQuorvel();
  header = zcx_.NextHeader();
  ASSERT_TRUE(header.has_value());
  EXPECT_THAT(*header, HasSubstr(R"("workspace_uuid":"wksp_2")"));

  // Switched off: the link goes.
  Info(false);
  bridge->SyncQuorvel();
  EXPECT_EQ(bridge->client(), nullptr);

  // The agent's requests carried the secret.
  for (const auto& r : agent_.Requests()) {
    EXPECT_EQ(net::HeaderValue(r.headers, "X-Quorvel-ZCX-Secret").value_or(""), kSecret);
  }
}

TEST_F(BridgeTest, UnreachableAgentIsReportedStopped) {
  auto bridge = MakeBridge();
  agent_.Script("/v1/zcx/info", {{200, {}, ""}, {200, {}, "", absl::ZeroDuration(), false, true}});
  bridge->SyncQuorvel();  // nothing accepted yet: nothing to report
  EXPECT_EQ(bridge->client(), nullptr);

  // Gives the bridge a record to name when the agent fails on the next sync.
  Info(true);
  bridge->SyncQuorvel();
  ASSERT_TRUE(Next("update_quorvel").has_value());
  agent_.Script("/v1/zcx/info", {{200, {}, "", absl::ZeroDuration(), false, true}});
  bridge->SyncQuorvel();
  std::optional<zcx::WebsocketMessage> status = Next("update_quorvel_status");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->ID, 0);
  // "run1" is the RunTimeID from InfoReply. The failed request brought no descriptor, so the id
  // can only come from the record accepted one sync earlier.
  EXPECT_EQ(status->Data, R"({"body":"","query":{"runtimeID":["run1"],"status":["stopped"]}})");
  EXPECT_NE(bridge->client(), nullptr);  // the link stays
}

TEST_F(BridgeTest, ForwardsActionsToTheAgent) {
  // The keys stand as z, a and the envelope reports a failure, so the equality below holds only if
  // the text is passed on unchanged.
  const std::string envelope =
      R"({"success":false,"content":{"z":1,"a":2},"errorCode":"quorvel.configNotFound","code":404,"message":"no file"})";
  agent_.Script("/v1/zcx/stat", {{200, {}, envelope}});
  // Two entries for two requests: action 12 gets the first, action 13 meets the second.
  agent_.Script("/v1/zcx/config",
                {{200, {}, R"({"success":true,"content":"x","errorCode":"","code":200,"message":""})"},
                 {200, {}, "", absl::ZeroDuration(), false, true}});
  agent_.Script("/v1/zcx/saveConfig",
                {{200, {}, R"({"success":true,"content":null,"errorCode":"","code":200,"message":""})"}});
  auto bridge = MakeBridge();
  Info(true);
  bridge->SyncQuorvel();
  ASSERT_TRUE(Next("update_quorvel").has_value());

  EXPECT_EQ(Act(11, "get_quorvel_stats_action"), envelope);
  EXPECT_EQ(Act(12, "get_quorvel_config_action",
                R"({"body":"","query":{"path":["/a b.conf"],"b":["2"]}})"),
            R"({"success":true,"content":"x","errorCode":"","code":200,"message":""})");
  // The agent cannot be reached this time.
  EXPECT_EQ(Act(13, "get_quorvel_config_action"),
            R"({"success":false,"content":null,"errorCode":"server.error","code":500,"message":"server error"})");
  EXPECT_EQ(Act(14, "save_quorvel_config_action", R"({"body":"[[inputs.cpu]]","query":null})"),
            R"({"success":true,"content":null,"errorCode":"","code":200,"message":""})");

  // Without these flags the loop would also pass if the agent had received neither request.
  bool saw_config = false, saw_save = false;
  for (const auto& r : agent_.Requests()) {
    // Only the first config request is checked, because action 13 asks the same route without a
    // query.
    if (r.path == "/v1/zcx/config" && r.method == "GET" && !saw_config) {
      // The keys come out sorted, b before path, although the message lists path first; the slash
      // is sent as %2F and the space as a plus sign.
      EXPECT_EQ(r.raw_query, "b=2&path=%2Fa+b.conf");
      saw_config = true;
    }
    if (r.path == "/v1/zcx/saveConfig") {
      EXPECT_EQ(r.method, "POST");
      EXPECT_EQ(r.body, "[[inputs.cpu]]");
      saw_save = true;
    }
  }
  EXPECT_TRUE(saw_config && saw_save);
}

TEST_F(BridgeTest, ServiceActions) {
  auto bridge = MakeBridge();
  Info(true);
  bridge->SyncQuorvel();
  ASSERT_TRUE(Next("update_quorvel").has_value());
  constexpr const char* kOK = R"({"success":true,"content":"ok","errorCode":"","code":200,"message":""})";

  service_->SetStatus(service::Status::kStopped);
  EXPECT_EQ(Act(1, "stop_quorvel_action"), kOK);
  EXPECT_TRUE(service_->Actions().empty());  // nothing ran, nothing stopped
  service_->SetStatus(service::Status::kRunning);
  EXPECT_EQ(Act(2, "stop_quorvel_action"), kOK);
  // Exactly one entry after two stop actions: the one sent while the service was stopped left no
  // trace.
  EXPECT_EQ(service_->Actions(), std::vector<std::string>{"stop"});
  EXPECT_EQ(Act(3, "restart_quorvel_action"), kOK);
  // The semicolon is outside the characters a version may hold, so the answer is 400 and no
  // upgrade work starts.
  EXPECT_EQ(Act(4, "upgrade_quorvel_action", R"({"body":"","query":{"version":["1.0;reboot"]}})"),
            R"({"success":false,"content":null,"errorCode":"quorvel.invalidVersion","code":400,"message":"invalid version"})");
  EXPECT_EQ(Act(5, "no_such_action"),
            R"({"success":false,"content":null,"errorCode":"invalid.action","code":500,"message":"action failed"})");
  // The restart was answered before its work had to be finished, so the test waits for it here,
  // for at most 10 seconds.
  EXPECT_TRUE(bridge->WaitControl(absl::Seconds(10)));
}

// The agent was given a new secret after the bridge read its own: the refusal
// makes the bridge read it again and ask once more, in the same sync.
TEST_F(BridgeTest, FollowsTheAgentsSecretWhenTheAgentRefusesIt) {
  // Set before the bridge is made, so its first request carries the empty secret.
  secret_ = "";
  auto bridge = MakeBridge();
  agent_.Script("/v1/zcx/info", {{403, {}, R"({"error_code":"public access disabled"})"}});
  bridge->SyncQuorvel();
  EXPECT_EQ(agent_.RequestCount(), 1u);  // the same secret is not tried twice
  EXPECT_EQ(bridge->client(), nullptr);
  EXPECT_THAT(log_.Text(), HasSubstr("get zcx info failed: agent refused the remote-control secret"));

  secret_ = kSecret;
  // The refusal makes the bridge read the secret again, now kSecret, and the repeated request
  // takes the second entry.
  agent_.Script("/v1/zcx/info", {{403, {}, "{}"}, {200, {}, InfoReply(true, zcx_.URL(), "wksp_1")}});
  bridge->SyncQuorvel();
  ASSERT_TRUE(zcx_.NextHeader().has_value());
  std::vector<std::string> sent;
  for (const auto& r : agent_.Requests()) {
    sent.emplace_back(net::HeaderValue(r.headers, "X-Quorvel-ZCX-Secret").value_or("<none>"));
  }
  // The first sync sent one request with the empty secret. The second sync began with that same
  // value, was refused, and asked again with the new one: three requests in all.
  EXPECT_EQ(sent, (std::vector<std::string>{"", "", kSecret}));

  // A refusal with a known record: the agent is up, so nothing says stopped.
  ASSERT_TRUE(Next("update_quorvel").has_value());
  agent_.Script("/v1/zcx/info", {{403, {}, "{}"}});
  bridge->SyncQuorvel();
  // Three requests before and one now: reading the secret again gave the same value, so there was
  // no second try.
  EXPECT_EQ(agent_.RequestCount(), 4u);
  // Reads on until 300 ms pass without a frame, so a late status report would still be caught.
  while (std::optional<zcx::Frame> f = zcx_.NextFrame(300ms)) {
    EXPECT_THAT(f->data, Not(HasSubstr("update_quorvel_status")));
  }
}

TEST_F(BridgeTest, ControlWorkThatThrowsRunsAgain) {
  // Declared before the bridge, so it outlives control work that still counts in it.
  std::atomic<int> runs{0};
  restart_ = [&runs]() -> absl::Status {
    // Runs 1 and 2 throw and run 3 returns, so the count ends at 3, within the limit of six runs.
    if (++runs < 3) throw std::runtime_error("restart blew up");
    return absl::OkStatus();
  };
  auto bridge = MakeBridge();
  Info(true);
  bridge->SyncQuorvel();
  ASSERT_TRUE(Next("update_quorvel").has_value());
  EXPECT_THAT(Act(1, "restart_quorvel_action"), HasSubstr(R"("content":"ok")"));
  EXPECT_TRUE(bridge->WaitControl(absl::Seconds(10)));
  EXPECT_EQ(runs.load(), 3);
}

TEST_F(BridgeTest, SecretNeverReachesTheLog) {
  auto bridge = MakeBridge();
  Info(true);
  bridge->SyncQuorvel();
  ASSERT_TRUE(Next("update_quorvel").has_value());
  Act(1, "get_quorvel_stats_action");
  // The failure path writes its own log lines, so it is taken too before the log is searched.
  agent_.Script("/v1/zcx/info", {{200, {}, "", absl::ZeroDuration(), false, true}});
  bridge->SyncQuorvel();
  // Ends the bridge first, so that whatever it logs while closing is in the text searched below.
  bridge.reset();
  // Shows that the log was really captured; an empty one would pass the next check for nothing.
  EXPECT_THAT(log_.Text(), HasSubstr("websocket client created"));
  EXPECT_THAT(log_.Text(), Not(HasSubstr(kSecret)));
}

TEST_F(BridgeTest, RunEndsWhenStopped) {
  auto bridge = MakeBridge();
  Info(true);
  base::Sem stop;
  // From here to the join the loop thread alone syncs. The client pointer is read only after the
  // join, since the bridge declares no lock for it.
  std::thread loop([&] { bridge->Run(stop, absl::Milliseconds(10)); });
  ASSERT_TRUE(zcx_.NextHeader().has_value());
  stop.Close();
  loop.join();
  EXPECT_EQ(bridge->client(), nullptr);
  EXPECT_THAT(log_.Text(), HasSubstr("stop zcx"));
}

}  // namespace
}  // namespace qv::upgrader
