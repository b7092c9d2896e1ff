#include "web/url_token_mask.h"

#include "gtest/gtest.h"

namespace qv::web {
namespace {

TEST(MaskToken, KeepsFiveCharacters) {
  EXPECT_EQ(MaskToken("abcdefgh"), "abcde***");
  EXPECT_EQ(MaskToken("abcde"), "*****");
  EXPECT_EQ(MaskToken(""), "");
}

TEST(MaskURLToken, BothForms) {
  struct Case {
    std::string_view in;
    TokenMask how;
    std::string_view want;
  } cases[] = {
      {"http://h/x?a=1&token=abcdefgh#f", TokenMask::kKeepPrefix,
       "http://h/x?a=1&token=abcde***#f"},
      {"http://h/x?token=abc&token=", TokenMask::kKeepPrefix, "http://h/x?token=***&token="},
      {"http://h/x#f?token=abcdefgh", TokenMask::kKeepPrefix, "http://h/x#f?token=abcde***"},
      {"http://h/x?a#token=abcdefgh", TokenMask::kKeepPrefix, "http://h/x?a#token=abcdefgh"},
      {"http://h/x", TokenMask::kKeepPrefix, "http://h/x"},
      {"/restart?token=tkn_secret&x=1&token=", TokenMask::kHideAll,
       "/restart?token=xxxxxx&x=1&token=xxxxxx"},
      {"/restart?tokens=a&token", TokenMask::kHideAll, "/restart?tokens=a&token"},
      {"/restart?a#b&token=tkn_secret", TokenMask::kHideAll, "/restart?a#b&token=xxxxxx"},
      {"/v1/ping", TokenMask::kHideAll, "/v1/ping"},
      {"/v1/ping?", TokenMask::kHideAll, "/v1/ping?"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskURLToken(c.in, c.how), c.want) << c.in;
}

}  // namespace
}  // namespace qv::web
