/*
 * Pins how errors and contents turn into HTTP replies. TitleErr makes the code word from a cause,
 * NewErr packs it with the status into an HttpError, and HttpErr, HttpBody, WriteBody and
 * HttpBodyPretty render that, so a change to the naming rule also shows in the expected bodies.
 * Bodies are compared as exact text, which fixes member order, escaping and indentation.
 */
#include "web/http_error.h"

#include "gtest/gtest.h"

namespace qv::web {
namespace {

// In "bad request-body x.y" the blanks go but "-" and "." stay, and the letter after each is
// raised, giving badRequest-BodyX.Y. "app_id" becomes "App_id" because "_" does not separate.
TEST(TitleErrTest, Table) {
  struct Case {
    std::string_view ns, cause, want;
  } cases[] = {
      {"", "reach max API rate limit", "reachMaxAPIRateLimit"},
      {"quorvel", "unexpected internal server error", "quorvel.unexpectedInternalServerError"},
      {"", "bad request-body x.y", "badRequest-BodyX.Y"},
      {"quorvel", "RUM app_id not in the white list", "quorvel.RUMApp_idNotInTheWhiteList"},
      {"", "a  b", "aB"},  // two blanks give an empty word
      {"", "", ""},
      {"", "über alles", "überAlles"},
      {"", "ist über élan", "istÜberÉlan"},
      {"", "go x\u00a0y-z", "goX\u00a0Y-Z"},                    // non-ASCII white space separates
      {"", "go aéb", "goAéb"},                                  // a non-ASCII letter does not
      {"", "x \u01c6a \u01c9 \u01f3", "x\u01c5a\u01c8\u01f2"},  // digraphs take title forms
      {"", "x \xff\xfe\x61\x62", "x\xff\xfe\x61\x62"},          // bytes that are not UTF-8 stay
  };
  for (const auto& c : cases) EXPECT_EQ(TitleErr(c.ns, c.cause), c.want) << c.cause;
}

TEST(HttpErrTest, RendersCodesStatusesAndMessages) {
  // The cause "a b" gives the code "aB". The row wrapped with "outer" expects the same body as the
  // bare error, so context never reaches the client.
  HttpError ab = NewErr("a b", 400);
  struct Case {
    Error err;
    int status;
    std::string body;
  } cases[] = {
      {ab, 400, R"({"error_code":"aB"})"},
      {ab, 400, R"({"error_code":"aB"})"},
      {Error(ab).Wrap("outer"), 400, R"({"error_code":"aB"})"},
      {MsgError{ab, "api <x> disabled"}, 400,
       R"({"error_code":"aB","message":"api \u003cx\u003e disabled"})"},
      {absl::InternalError("invalid API handle"), 500, R"({"error_code":"invalidAPIHandle"})"},
      {NewErr(std::nullopt, 200), 200, "{}"},
      {ErrTooManyRequests(), 429, R"({"error_code":"reachMaxAPIRateLimit"})"},
      {ErrInternalServer(), 500, R"({"error_code":"unexpectedInternalServerError"})"},
      {OKStatus(), 200, "{}"},
  };
  for (const auto& c : cases) {
    HttpReply r = HttpErr(c.err);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.body);
    // Holds for the "{}" bodies as well: an error reply is JSON even when it has neither code nor
    // message.
    EXPECT_EQ(r.content_type, "application/json");
    EXPECT_TRUE(r.nosniff);
  }
}

TEST(ErrorTest, DirectAndFoundDiffer) {
  Error wrapped = Error(NewErr("invalid token", 403)).Wrap("check");
  // Once wrapped, the error is no longer matched directly, but the Find functions still reach the
  // value inside.
  EXPECT_EQ(wrapped.AsHttpError(), nullptr);
  ASSERT_NE(wrapped.FindHttpError(), nullptr);
  EXPECT_EQ(wrapped.Text(),
            "check: error code [invalidToken], http code [403], err: invalid token");
  EXPECT_EQ(MsgError({NewErr("x", 400), "m"}).Error(),
            "m, err: error code [x], http code [400], err: x");
}

TEST(HttpBodyTest, ContentKinds) {
  HttpError ok = NewErr(std::nullopt, 200);
  // With no content there is no body to protect or describe, hence no nosniff and no content type.
  HttpReply none = HttpBody(ok, Content::None());
  EXPECT_FALSE(none.has_body);
  EXPECT_FALSE(none.nosniff);
  EXPECT_TRUE(none.content_type.empty());

  HttpReply bytes = HttpBody(ok, Content::Bytes("raw"));
  EXPECT_EQ(bytes.body, "raw");
  EXPECT_TRUE(bytes.content_type.empty());

  EXPECT_EQ(HttpBody(ok, Content::RawJSON(R"({"a":1})")).body, R"({"a":1})");
  EXPECT_EQ(HttpBody(ok, Content::JSON(std::string(R"({"a":1})"))).body, R"({"content":{"a":1}})");
  EXPECT_EQ(WriteBody(ok, Content::JSON(std::string(R"({"a":1})"))).body, R"({"a":1})");
  // The raw JSON that HttpBody passes through is plain bytes here: the seven bytes of {"a":1} come
  // out as a quoted base64 string.
  HttpReply raw = WriteBody(ok, Content::RawJSON(R"({"a":1})"));
  EXPECT_EQ(raw.body, R"("eyJhIjoxfQ==")");
  EXPECT_EQ(raw.content_type, "application/json");

  // A failed encoding replaces the caller's 200 with 500, and the encoder's text supplies the
  // code: "json: NaN" loses its blank and becomes "json:NaN".
  HttpReply failed = HttpBody(ok, Content::JSON(absl::InvalidArgumentError("json: NaN")));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body,
            R"({"error_code":"json:NaN","message":"json encoding failed: json: NaN"})");

  EXPECT_EQ(HttpBodyPretty(ok, Content::JSON(std::string(R"({"a":1})"))).body,
            "{\n    \"content\": {\n        \"a\": 1\n    }\n}");
}

}  // namespace
}  // namespace qv::web
