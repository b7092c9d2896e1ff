// The action table driven the way the control application drives it: a
// websocket server on loopback sends action messages to a real client and
// reads the replies.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/test_temp_dir.h"
#include "gtest/gtest.h"
#include "httpapi/zcx_actions.h"
#include "httpapi/zcx_stats.h"
#include "nlohmann/json.hpp"
#include "zcx/testing/ws_server.h"

namespace qv::httpapi {
namespace zcx_actions_test {
namespace {

using Json = nlohmann::ordered_json;

// Gives "" for a missing file as well as for an empty one, so the checks below compare with text
// that is not empty.
std::string ReadFile(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path).rdbuf();
  return s.str();
}

// Gives each test its own directory, loopback server and connected client, so files and message
// ids do not carry over. Act is the usual way in: it sends one action and waits for its reply;
// Body and Query build the two shapes of data, and Fail flattens a refusal into one comparable
// string.
class ActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pipeline_ = dir_.At("pipeline");
    // Just the scripts directory is created. The filter test counts on the data directory being
    // absent at first, and the side connection test writes the log file itself.
    std::filesystem::create_directories(pipeline_);
    zcx::Quorvel q;
    q.WorkspaceUUID = "wksp_1";
    q.ConnID = "c1";
    q.Runtime.PipelineDir = pipeline_;
    q.Runtime.DataDir = dir_.At("data");
    q.Runtime.Log = dir_.At("log");
    // The script test expects this tag on its result, which shows that tags come from the
    // descriptor and not from the machine running the test.
    q.Runtime.GlobalHostTags = {{"host", "h1"}};
    auto c = zcx::NewClient(
        {zcx::WithWebsocketAddress(server_.URL()), zcx::WithQuorvel(q),
         zcx::WithActionHandlerMap(QuorvelActionHandlers()),
         zcx::WithHeartbeatWait([](std::chrono::nanoseconds, const base::Sem& closed) {
           // Waits for the close instead of the given period, so no heartbeat frame lands among
           // the replies, which Act takes from the server strictly in order.
           closed.Wait();
           return false;
         })});
    ASSERT_TRUE(c.ok()) << c.status();
    client_ = *c;
    client_->Start();
    // Waits for the main connection and uses up its header, so that the next NextHeader call, in
    // the side connection test, can be met by a second connection alone.
    ASSERT_TRUE(server_.NextHeader().has_value());
  }
  // Runs before the members are destroyed, so the client stops while the server and the directory
  // still exist.
  void TearDown() override { client_->Stop(); }

  // Sends one action and returns the "data" of its reply.
  Json Act(std::string_view action, Json data = Json::object()) {
    // The id goes up before use, so a test's first action carries 1; the reply must echo both the
    // id and the action.
    Json msg = {{"MessageType", 1}, {"id", ++id_}, {"action", action}, {"data", data}};
    server_.Send(msg.dump());
    auto frame = server_.NextFrame();
    // A fatal ASSERT cannot be used in a function that returns a value, so a missing frame is
    // recorded here and JSON null is returned below.
    EXPECT_TRUE(frame.has_value()) << action;
    if (!frame) return nullptr;
    Json reply = Json::parse(frame->data);
    EXPECT_EQ(reply["id"], id_);
    EXPECT_EQ(reply["action"], action);
    return reply["data"];
  }
  // The body travels as a string that itself holds JSON, so it is encoded twice:
  // {"fileName":"x.p"} becomes {"body":"{\"fileName\":\"x.p\"}"}.
  static Json Body(const Json& body) { return {{"body", body.dump()}}; }
  static Json Query(std::map<std::string, std::string> q) {
    Json out = {{"body", ""}, {"query", Json::object()}};
    // The braces make a one-element array, since a query key may have several values: fileName=d.p
    // becomes {"fileName":["d.p"]}.
    for (const auto& [k, v] : q) out["query"][k] = {v};
    return out;
  }
  // Joins code, errorCode and message with spaces, as in "500 server.error server error". The code
  // is a number, so dump() adds no quotes.
  static std::string Fail(const Json& d) {
    return d["code"].dump() + " " + d["errorCode"].get<std::string>() + " " +
           d["message"].get<std::string>();
  }
  void Write(const std::string& rel, const std::string& text) {
    // An ofstream does not create directories, so the category directory has to come first.
    std::filesystem::create_directories(std::filesystem::path(pipeline_ + "/" + rel).parent_path());
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // next action is sent.
    std::ofstream(pipeline_ + "/" + rel) << text;
  }

  base::TestTempDir dir_;
  std::string pipeline_;
  zcx::testing::WsTestServer server_;
  // Declared after the server, so it is released before the server goes.
  std::shared_ptr<zcx::Client> client_;
  int64_t id_ = 0;
};

// DescriptorActionHandlers contributes eight entries by itself; adding or dropping an action means
// changing this count.
TEST_F(ActionsTest, TheTableHoldsThirteenActions) {
  EXPECT_EQ(QuorvelActionHandlers().size(), 13u);
  Json unknown = Act("no_such_action");
  EXPECT_EQ(Fail(unknown), "500 invalid.action action failed");
  // Data of the wrong shape, here an array instead of an object, is answered just like an unknown
  // action name.
  Json bad_data = Act("get_quorvel_filter_action", Json::array({1}));
  EXPECT_EQ(Fail(bad_data), "500 invalid.action action failed");
}

TEST_F(ActionsTest, ScriptListWalksOneLevelOfCategories) {
  // An empty directory must give an empty array, not null.
  EXPECT_EQ(Act("get_quorvel_pipeline_action")["content"].dump(), "[]");
  Write("top.p", "x");
  // Three of these files must stay out of the list: ".p" has nothing before the suffix, "a.px" has
  // another suffix, and "logging/deeper/no.p" lies one level too deep.
  Write(".p", "x");
  Write("a.px", "x");
  Write("logging/nginx.p", "x");
  Write("logging/deeper/no.p", "x");
  // A category without scripts still gets its own entry, with an empty fileName.
  std::filesystem::create_directories(pipeline_ + "/metric");
  Json d = Act("get_quorvel_pipeline_action");
  EXPECT_EQ(d["success"], true);
  // Each directory entry is followed by its scripts, and top.p comes last with an empty category.
  // Comparing the dumped text also fixes the order of the keys, which ordered_json keeps as
  // received.
  const std::string want =
      R"([{"fileName":"","fileDir":"","content":"","category":"logging"},)"
      R"({"fileName":"nginx.p","fileDir":")" + pipeline_ + R"(/logging","content":"","category":"logging"},)"
      R"({"fileName":"","fileDir":"","content":"","category":"metric"},)"
      R"({"fileName":"top.p","fileDir":")" + pipeline_ + R"(","content":"","category":""}])";
  EXPECT_EQ(d["content"].dump(), want);
}

TEST_F(ActionsTest, ScriptDetailSaveAndDelete) {
  Write("logging/nginx.p", "old");
  // A real directory named "default": the detail action finds d.p under that category, whereas the
  // create at the end of this test puts its "default" script into the top directory.
  Write("default/d.p", "in default dir");
  Write("top.p", "top");
  struct Case {
    std::string action;
    Json data;
    std::string want;  // "ok" or "code errorCode message"
  };
  // The rows share one directory and must run in this order. The patch needs nginx.p in place, the
  // duplicate create needs it still there, and fresh.p is created, deleted, then deleted again to
  // show that the second delete fails.
  const Case cases[] = {
      {"get_quorvel_pipeline_detail_action", Query({}), "500 params.required param fileName is required"},
      {"get_quorvel_pipeline_detail_action", Query({{"fileName", "nginx.p"}, {"category", "logging"}}), "ok"},
      {"get_quorvel_pipeline_detail_action", Query({{"fileName", "d.p"}, {"category", "default"}}), "ok"},
      {"get_quorvel_pipeline_detail_action", Query({{"fileName", "none.p"}}), "500 param.invalid param none.p is not valid"},
      {"get_quorvel_pipeline_detail_action", Query({{"fileName", "nginx"}, {"category", "logging"}}), "500 param.invalid param nginx is not valid"},
      {"get_quorvel_pipeline_detail_action", Query({{"fileName", "nginx.p"}, {"category", "../pipeline/logging"}}), "500 param.invalid param nginx.p is not valid"},
      {"get_quorvel_pipeline_detail_action", Query({{"fileName", "../top.p"}, {"category", "logging"}}), "500 param.invalid param ../top.p is not valid"},
      {"patch_quorvel_pipeline_action", Body({{"fileName", "gone.p"}, {"category", "logging"}, {"content", "x"}}), "500 file.not.exist file not exist"},
      {"patch_quorvel_pipeline_action", Body({{"fileName", "nginx.p"}, {"category", "logging"}, {"content", ""}}), "500 param.invalid 'content' should not be empty"},
      {"patch_quorvel_pipeline_action", Body({{"fileName", "nginx.p"}, {"category", "logging"}, {"content", "new"}}), "ok"},
      {"create_quorvel_pipeline_action", Body({{"fileName", "nginx.p"}, {"category", "logging"}, {"content", "x"}}), "500 param.invalid.duplicate current name 'nginx.p' is duplicate"},
      {"create_quorvel_pipeline_action", Body({{"fileName", "fresh.p"}, {"category", "default"}, {"content", "f"}}), "ok"},
      {"create_quorvel_pipeline_action", Body({{"fileName", ".p"}, {"content", "f"}}), "500 param.invalid fileName is not valid pipeline name"},
      {"create_quorvel_pipeline_action", Body({{"fileName", "x.p"}, {"category", ".."}, {"content", "f"}}), "500 param.invalid fileName is not valid pipeline name"},
      {"create_quorvel_pipeline_action", Body({{"fileName", "a/b.p"}, {"content", "f"}}), "500 param.invalid fileName is not valid pipeline name"},
      {"create_quorvel_pipeline_action", Body({{"fileName", "x.p"}, {"category", "nodir"}, {"content", "f"}}), "500 server.error server error"},
      {"create_quorvel_pipeline_action", {{"body", "{not json"}}, "400 param.json.invalid body invalid json format"},
      {"delete_quorvel_pipeline_action", Body({{"fileName", "../top.p"}, {"category", "logging"}}), "400 file.path.invalid The file to be deleted is not existed!"},
      {"delete_quorvel_pipeline_action", Body({{"fileName", "fresh.p"}, {"category", "default"}}), "ok"},
      {"delete_quorvel_pipeline_action", Body({{"fileName", "fresh.p"}, {"category", "default"}}), "400 file.path.invalid The file to be deleted is not existed!"},
      {"delete_quorvel_pipeline_action", {{"body", "[]"}}, "400 param.json.invalid body invalid json format"},
  };
  for (const Case& c : cases) {
    Json d = Act(c.action, c.data);
    SCOPED_TRACE(c.action + " " + c.data.dump());
    if (c.want == "ok") {
      EXPECT_EQ(d["success"], true) << d.dump();
      EXPECT_EQ(d["code"], 200);
    } else {
      EXPECT_EQ(d["success"], false);
      EXPECT_EQ(Fail(d), c.want);
    }
  }
  // "new" comes from the accepted patch; the empty patch before it and the duplicate create after
  // it, with "x", left no trace.
  EXPECT_EQ(ReadFile(pipeline_ + "/logging/nginx.p"), "new");
  // Deleting "../top.p" from logging was refused, so the file one level up is still there.
  EXPECT_TRUE(std::filesystem::exists(pipeline_ + "/top.p"));
  EXPECT_FALSE(std::filesystem::exists(pipeline_ + "/fresh.p"));
  // A create in an unknown category fails without making its directory.
  EXPECT_FALSE(std::filesystem::exists(pipeline_ + "/nodir"));

  // Reads back through the action what the patch stored, along with the full path.
  Json detail = Act("get_quorvel_pipeline_detail_action",
                    Query({{"fileName", "nginx.p"}, {"category", "logging"}}));
  EXPECT_EQ(detail["content"].dump(),
            R"({"path":")" + pipeline_ + R"(/logging/nginx.p","content":"new"})");
  Json saved = Act("create_quorvel_pipeline_action",
                   Body({{"fileName", "s.p"}, {"category", "default"}, {"content", "c"}}));
  // Category "default" comes back as "", and fileDir is the scripts directory itself with no
  // "/default" added.
  EXPECT_EQ(saved["content"].dump(),
            R"({"fileName":"s.p","fileDir":")" + pipeline_ + R"(","content":"c","category":""})");
}

TEST_F(ActionsTest, ScriptsBehindLinksOutOfTheDirectoryAreRefused) {
  base::TestTempDir outside;
  std::ofstream(outside.At("x.p")) << "secret";
  // Two ways out of the directory: a linked category, where the file name itself is plain, and a
  // linked script directly at the top.
  std::filesystem::create_symlink(outside.path(), pipeline_ + "/out");
  std::filesystem::create_symlink(outside.At("x.p"), pipeline_ + "/link.p");
  EXPECT_EQ(Fail(Act("get_quorvel_pipeline_detail_action",
                     Query({{"fileName", "x.p"}, {"category", "out"}}))),
            "500 param.invalid param x.p is not valid");
  // The link itself sits inside the directory, so a check on the name alone would let this
  // through; the refusal depends on following the link.
  EXPECT_EQ(Fail(Act("patch_quorvel_pipeline_action",
                     Body({{"fileName", "link.p"}, {"content", "overwritten"}}))),
            "500 param.invalid fileName is not valid pipeline name");
  EXPECT_EQ(Fail(Act("delete_quorvel_pipeline_action",
                     Body({{"fileName", "x.p"}, {"category", "out"}}))),
            "400 file.path.invalid The file to be deleted is not existed!");
  // Neither the patch nor the delete reached the file behind the links.
  EXPECT_EQ(ReadFile(outside.At("x.p")), "secret");
}

TEST_F(ActionsTest, ScriptTestRunsSamplesAsTheCategoryReadsThem) {
  auto test = [&](Json param) { return Act("test_quorvel_pipeline_action", Body(param)); };
  const std::string add_tag = R"(add_key("seen", "yes"))";
  struct Case {
    Json param;
    // A prefix is enough because parse errors go on with details that are not fixed here.
    std::string want;  // "ok" or "code errorCode message" (message prefix)
  };
  // Without a category the script is looked up under logging, and the name "t" finds "t.p". In the
  // metric row the first sample is valid line protocol and the second is not, which fails the
  // whole test instead of giving one result. The last row sends 1001 samples, one over
  // kMaxTestSamples.
  const Case cases[] = {
      {{{"pipeline", {{"logging", {{"t.p", add_tag}}}}}, {"script_name", "t"}, {"data", {"hello"}}}, "ok"},
      {{{"pipeline", {{"default", {{"t.p", add_tag}}}}}, {"script_name", "t"}, {"category", "default"}, {"data", {"hello"}}}, "ok"},
      {{{"pipeline", {{"metric", {{"t.p", add_tag}}}}}, {"script_name", "t"}, {"category", "metric"}, {"data", {"cpu usage=1 1700000000000000000", "not line protocol"}}}, "500 400 invalid sample: "},
      {{{"pipeline", {{"logging", {{"t.p", "add_key(("}}}}}, {"script_name", "t"}, {"data", {"x"}}}, "500 400 pipeline parse error: "},
      {{{"pipeline", {{"logging", {{"t.p", add_tag}}}}}, {"script_name", "other"}, {"data", {"x"}}}, "500 400 pipeline is not valid"},
      {{{"pipeline", "scripts"}}, "400 param.json.invalid body invalid json format"},
      {{{"pipeline", {{"logging", {{"t.p", add_tag}}}}}, {"script_name", "t"}, {"data", std::vector<std::string>(kMaxTestSamples + 1, "x")}}, "500 400 invalid sample: more than"},
  };
  for (const Case& c : cases) {
    Json d = test(c.param);
    // Cut to 200 characters because the row with 1001 samples would flood the failure output.
    SCOPED_TRACE(c.param.dump().substr(0, 200));
    if (c.want == "ok") {
      ASSERT_EQ(d["success"], true) << d.dump();
      // A plain text sample becomes a point named after the script, with the text in the message
      // field; "seen" proves that the script ran.
      const Json& pt = d["content"][0]["point"];
      EXPECT_EQ(pt["name"], "t");
      EXPECT_EQ(pt["fields"]["message"], "hello");
      EXPECT_EQ(pt["fields"]["seen"], "yes");
      EXPECT_EQ(pt["tags"]["host"], "h1");
      EXPECT_TRUE(d["content"][0]["run_error"].is_null());
    } else {
      // Cuts the actual text to the length of the expected one, so that only the prefix is
      // compared.
      EXPECT_EQ(Fail(d).substr(0, c.want.size()), c.want) << d.dump();
    }
  }
  // For llm the call succeeds with null content, even though two samples were sent.
  Json llm = test({{"pipeline", {{"llm", {{"t.p", add_tag}}}}}, {"script_name", "t"},
                   {"category", "llm"}, {"data", {"x", "y"}}});
  EXPECT_EQ(llm["success"], true);
  EXPECT_TRUE(llm["content"].is_null());
}

TEST_F(ActionsTest, FilterStatsAndConfigEntries) {
  // Asked before the data directory exists: a missing filter file is a success with empty content
  // and path, not an error.
  Json none = Act("get_quorvel_filter_action");
  EXPECT_EQ(none["success"], true);
  EXPECT_EQ(none["content"].dump(), R"({"content":"","filePath":""})");
  std::filesystem::create_directories(dir_.At("data"));
  std::ofstream(dir_.At("data/.pull")) << "{\"filters\":{}}";
  EXPECT_EQ(Act("get_quorvel_filter_action")["content"].dump(),
            R"({"content":"{\"filters\":{}}","filePath":")" + dir_.At("data/.pull") + R"("})");

  // The source is not part of the fixture, so it is set here and cleared again below to keep it
  // from leaking into later tests.
  SetStatsSource([] { return std::string(R"({"uptime":"1s"})"); });
  Json stats = Act("get_quorvel_stats_action");
  EXPECT_EQ(stats["content"]["uptime"], "1s");
  // The source returned nothing but uptime, so config_info must have been added by the action.
  EXPECT_TRUE(stats["content"].contains("config_info"));
  // An error from the source becomes the general server error; its own text, "down", does not
  // reach the reply.
  SetStatsSource([] { return absl::StatusOr<std::string>(absl::InternalError("down")); });
  EXPECT_EQ(Fail(Act("get_quorvel_stats_action")), "500 server.error server error");
  SetStatsSource(nullptr);

  EXPECT_EQ(Fail(Act("get_quorvel_config_action", Query({{"path", "/etc/passwd"}}))),
            "500 params.invalid.path_invalid invalid param 'path'");
  // The two actions report a bad body differently: save answers 500 with
  // params.invalid.body_invalid, delete answers 400 with param.json.invalid. The delete body "7"
  // is valid JSON but not an object.
  EXPECT_EQ(Fail(Act("save_quorvel_config_action", {{"body", "{not json"}})),
            "500 params.invalid.body_invalid invalid body");
  EXPECT_EQ(Fail(Act("delete_quorvel_config_action", {{"body", "7"}})),
            "400 param.json.invalid body invalid json format");
}

TEST_F(ActionsTest, NewSideConnectionDialsAndNeverRepliesOnTheMainConnection) {
  // This path is the descriptor's Runtime.Log, which the side connection reads when the download
  // is requested.
  std::ofstream(dir_.At("log")) << "log bytes\n";
  // Built by hand because Act would wait for a reply to this action, and none is sent.
  Json msg = {{"MessageType", 1},
              {"id", 99},
              {"action", "new_websocket_connection_action"},
              {"data", Query({{"Header_New_WebSocket_Connection_ID", "side-1"}})}};
  server_.Send(msg.dump());
  ASSERT_TRUE(server_.NextHeader().has_value());  // the side connection came in
  // The server now talks to the side connection: a download of the
  // descriptor's log. The first frames on the wire are its answer, not a
  // reply to the opening action.
  Json request = {{"MessageType", 1}, {"id", 0}, {"action", "get_quorvel_log_download_action"},
                  {"data", Json::object()}};
  server_.Send(request.dump());
  auto bytes = server_.NextFrame();
  ASSERT_TRUE(bytes.has_value());
  // The log arrives as a binary frame, unlike the JSON replies.
  EXPECT_FALSE(bytes->text);
  EXPECT_EQ(bytes->data, "log bytes\n");
  // After the bytes comes a JSON frame that ends the download with its result code.
  auto closing = server_.NextFrame();
  ASSERT_TRUE(closing.has_value());
  EXPECT_EQ(Json::parse(closing->data)["data"]["code"], 200);
}

}  // namespace
}  // namespace zcx_actions_test
}  // namespace qv::httpapi
