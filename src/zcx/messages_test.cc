/*
 * Checks the protocol records and the agent descriptor by comparing their encoded text, which pins
 * member order, defaults and escaping. Decoding is tested with good and malformed input, and round
 * trips show that values carried through unread come back unchanged. The last tests cover the
 * descriptor's encoding and which of its fields the connection id depends on.
 */
#include "zcx/messages.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "zcx/quorvel.h"

namespace qv::zcx {
namespace {

TEST(ZCXResponseTest, SetErrorFillsDefaults) {
  struct Case {
    const char* name;
    // Unset means that SetError is called without an argument, so its default argument is tested
    // apart from an error with empty fields.
    std::optional<ResponseError> err;
    const char* want;
  } cases[] = {
      {"no argument", std::nullopt,
       R"({"success":false,"content":null,"errorCode":"server.error","code":500,"message":"server error"})"},
      {"code 0, empty error code, a message", ResponseError{0, "", "disk full"},
       R"({"success":false,"content":null,"errorCode":"server.error","code":500,"message":"disk full"})"},
      {"all given", ResponseError{500, "service.stop.failed", "Fail to stop quorvel"},
       R"({"success":false,"content":null,"errorCode":"service.stop.failed","code":500,"message":"Fail to stop quorvel"})"},
  };
  for (const Case& c : cases) {
    ZCXResponse r;
    if (c.err) {
      r.SetError(*c.err);
    } else {
      r.SetError();
    }
    EXPECT_EQ(r.Bytes(), c.want) << c.name;
  }
}

TEST(ZCXResponseTest, SuccessKeepsCodeAndMessageRulesAndRoundTrips) {
  ZCXResponse r;
  // Set beforehand to show that SetSuccess does not clear it.
  r.ErrorCode = "kept";
  r.SetSuccess(JSONText("ok"));
  EXPECT_EQ(r.Bytes(), R"({"success":true,"content":"ok","errorCode":"kept","code":200,"message":""})");

  // The content has "b" before "a" on purpose: a parser that sorts members would swap them and the
  // comparison below would fail.
  const std::string agent =
      R"({"success":false,"content":{"b":1,"a":[true,null]},"errorCode":"quorvel.x","code":404,"message":"gone"})";
  absl::StatusOr<ZCXResponse> parsed = ZCXResponse::FromJSON(agent);
  ASSERT_TRUE(parsed.ok()) << parsed.status();
  ZCXResponse copy;
  copy.SetResponse(&*parsed);
  EXPECT_EQ(copy.Bytes(), agent);  // the agent's envelope, member order kept
  // A null pointer must leave the earlier copy intact, not reset it.
  copy.SetResponse(nullptr);
  EXPECT_EQ(copy.Bytes(), agent);
}

TEST(ActionDataTest, DecodesBodyAndQuery) {
  struct Case {
    const char* json;
    bool ok;
    std::string body;
    bool has_query;
    // Expected first value of "version": "1.2.3" from the list ["1.2.3","9"]. A query value given
    // as plain text instead of a list is refused, as in the last case.
    std::string first_version;
  } cases[] = {
      {"null", true, "", false, ""},
      {"{}", true, "", false, ""},
      {R"({"body":"x","query":null})", true, "x", false, ""},
      {R"({"body":"","query":{"version":["1.2.3","9"],"force":[]}})", true, "", true, "1.2.3"},
      {R"("text")", false, "", false, ""},
      {R"({"body":1})", false, "", false, ""},
      {R"({"query":{"version":"1"}})", false, "", false, ""},
  };
  for (const Case& c : cases) {
    absl::StatusOr<ActionData> d = ActionData::FromJSON(c.json);
    ASSERT_EQ(d.ok(), c.ok) << c.json;
    // A failed decode holds no value, so the checks below must be skipped.
    if (!c.ok) continue;
    EXPECT_EQ(d->Body, c.body) << c.json;
    EXPECT_EQ(d->Query.has_value(), c.has_query) << c.json;
    EXPECT_EQ(d->FirstQuery("version"), c.first_version) << c.json;
    // Holds whether the query is unset, lacks the name or has an empty list for it.
    EXPECT_EQ(d->FirstQuery("force"), "") << c.json;
  }
  // Filled with "status" first, yet "runtimeID" is written first, because the query's names are
  // sorted.
  ActionData out{"b", QueryValues{{"status", {"stopped"}}, {"runtimeID", {"r1"}}}};
  EXPECT_EQ(out.Bytes(), R"({"body":"b","query":{"runtimeID":["r1"],"status":["stopped"]}})");
}

TEST(WebsocketMessageTest, EncodesInFieldOrderAndDecodes) {
  WebsocketMessage m{1, 7, "a<b", R"({"body":"","query":null})"};
  EXPECT_EQ(m.Bytes(), R"({"MessageType":1,"id":7,"action":"a\u003cb","data":{"body":"","query":null}})");
  absl::StatusOr<WebsocketMessage> back = WebsocketMessage::FromJSON(m.Bytes());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Action, "a<b");
  EXPECT_EQ(back->ID, 7);
  EXPECT_EQ(back->Data, m.Data);
  // Invalid JSON, a document that is no object, a text where an integer is needed and a number
  // where a text is needed must all fail.
  for (const char* bad : {"not json", "[1]", R"({"id":"7"})", R"({"action":5})"}) {
    EXPECT_FALSE(WebsocketMessage::FromJSON(bad).ok()) << bad;
  }
}

// ConnID is left empty, so a test that needs one derives it from a server address.
Quorvel SampleQuorvel() {
  Quorvel q;
  q.ID = "id1";
  q.RunTimeID = "run1";
  q.Arch = "arm64";
  q.HostName = "h1";
  q.OS = "linux";
  q.Version = "1.92.0";
  q.IP = "10.0.0.2";
  q.StartTime = 1700000000000;
  q.WorkspaceUUID = "wksp_1";
  q.Status = "running";
  q.URL = "http://127.0.0.1:9529";
  q.Config = R"({"a":1})";
  q.Runtime.GlobalHostTags = {{"host", "h1"}, {"b", "c"}};
  q.Runtime.Log = "/var/log/quorvel/log";
  return q;
}

TEST(QuorvelTest, EncodesKeysInOrderAndRoundTrips) {
  Quorvel q = SampleQuorvel();
  q.ConnID = q.GetConnID("ws://zcx:8000/ws");
  EXPECT_THAT(q.Bytes(), ::testing::StartsWith(
                             R"({"id":"id1","runtime_id":"run1","arch":"arm64","host_name":"h1","os":"linux")"));
  // Config is a text that happens to hold JSON, so its quotes are escaped, while the host tags are
  // a real object with sorted names. The Runtime fields stand at the top level, not in an object
  // of their own.
  EXPECT_THAT(q.Bytes(),
              ::testing::EndsWith(
                  R"("config":"{\"a\":1}","global_host_tags":{"b":"c","host":"h1"},"log":"/var/log/quorvel/log"})"));
  absl::StatusOr<Quorvel> back = Quorvel::FromJSON(q.Bytes());
  ASSERT_TRUE(back.ok()) << back.status();
  // Comparing the encodings covers every encoded field at once.
  EXPECT_EQ(back->Bytes(), q.Bytes());
  EXPECT_EQ(q.GetGlobalHostTagsString(), R"({"b":"c","host":"h1"})");
  // Without tags the text is empty, not {}.
  EXPECT_EQ(Quorvel().GetGlobalHostTagsString(), "");
}

TEST(QuorvelTest, ConnIDFollowsServerAndIdentityOnly) {
  Quorvel q = SampleQuorvel();
  const std::string id = q.GetConnID("ws://a/ws");
  // The fixed value pins the whole derivation: a change to its inputs or their order would give
  // existing agents new ids, and it fails here.
  EXPECT_EQ(id, "61d6fdcc0dfe046b3cc93d0436e37392cc08f7d54ec74db90d9860f467a71067");
  EXPECT_NE(id, q.GetConnID("ws://b/ws"));
  Quorvel newer = q;
  // A new version keeps the id, so an upgraded agent is still known under it; another workspace or
  // server address gives a different one.
  newer.Version = "2.0.0";
  EXPECT_EQ(newer.GetConnID("ws://a/ws"), id);
  Quorvel moved = q;
  moved.WorkspaceUUID = "wksp_2";
  EXPECT_NE(moved.GetConnID("ws://a/ws"), id);
}

}  // namespace
}  // namespace qv::zcx
