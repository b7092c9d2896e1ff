/*
 * Pins down the exact strings produced by the token check, the masking helpers and the tag header
 * functions. Every test compares literal inputs with literal results and needs no server or files.
 */
#include "gateway/token.h"

#include "gateway/mask.h"
#include "gateway/tag_header.h"
#include "gtest/gtest.h"
#include "web/url_token_mask.h"

namespace qv::gateway {
namespace {

TEST(CheckToken, Forms) {
  struct Case {
    std::string token;
    std::string want;  // "" for valid
  } cases[] = {
      {"", "empty token"},
      {"agent" + std::string(32, 'x'), "invalid token format"},
      {"agent_a_" + std::string(30, 'x'), "invalid token format"},
      {"other_" + std::string(32, 'x'), "invalid token format"},
      {"agent_" + std::string(31, 'x'), "invalid token format, expect token length 38, but got 37"},
      {"agent_" + std::string(32, 'x'), ""},
      {"tkn_" + std::string(32, 'x'), ""},
      {"wksp_" + std::string(24, 'x'), ""},
      {"wksp_" + std::string(32, 'x'), "invalid token format, expect token length 29, but got 37"},
  };
  for (const Case& c : cases) {
    absl::Status s = CheckToken(c.token);
    // An OK status has an empty message, so this comparison covers valid tokens too.
    EXPECT_EQ(std::string(s.message()), c.want) << c.token;
    if (!c.want.empty() && c.token.empty()) { EXPECT_TRUE(IsEmptyTokenError(s)); }
    // The empty token belongs to the other predicate; each remaining failure must match this one,
    // with or without lengths.
    if (!c.want.empty() && !c.token.empty()) { EXPECT_TRUE(IsInvalidTokenFormatError(s)); }
  }
}

TEST(MaskToken, KeepsFiveCharacters) {
  EXPECT_EQ(web::MaskToken("abcdefgh"), "abcde***");
  // At five characters nothing is kept: the prefix shows only when more follows it.
  EXPECT_EQ(web::MaskToken("abcde"), "*****");
  EXPECT_EQ(web::MaskToken(""), "");
  EXPECT_EQ(web::MaskURLToken("http://h/x?a=1&token=abcdefgh#f", web::TokenMask::kKeepPrefix),
            "http://h/x?a=1&token=abcde***#f");
  // The mask is five characters for a six-character password, so it does not show the length.
  EXPECT_EQ(MaskProxyURL("http://user:secret@p:3128"), "http://user:xxxxx@p:3128");
  // An '@' in the path does not mark a password.
  EXPECT_EQ(MaskProxyURL("http://p:3128/a@b"), "http://p:3128/a@b");
}

TEST(TagHeaderValue, PlainAndEscapedForms) {
  EXPECT_EQ(TagHeaderValue({{"b", "2"}, {"a", "1"}}), "a=1,b=2");
  EXPECT_EQ(TagHeaderValueV2({{"k", "x y&z"}}), "k=x+y%26z");
  EXPECT_EQ(TagHeaderValue({}), "");
  EXPECT_EQ(TagHeaderValueV2({}), "");
  EXPECT_EQ(SinkHeaderKey("v2"), "X-Global-Tags-V2");
  // The version match is case-sensitive, so "V2" gets the plain name.
  EXPECT_EQ(SinkHeaderKey("V2"), "X-Global-Tags");
}

}  // namespace
}  // namespace qv::gateway
