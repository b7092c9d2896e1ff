#include "config/secret_mask.h"

#include <gtest/gtest.h>

#include "config/config.h"

namespace qv::config {
namespace {

TEST(SecretMaskTest, Token) {
  EXPECT_EQ(MaskToken("tkn_0123456789"), "tkn_0*********");
  EXPECT_EQ(MaskToken("abcdef"), "abcde*");
  EXPECT_EQ(MaskToken("abcde"), "*****");
  EXPECT_EQ(MaskToken("ab"), "**");
  EXPECT_EQ(MaskToken(""), "");
}

TEST(SecretMaskTest, URL) {
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"https://gw.example.com?token=tkn_0123456789", "https://gw.example.com?token=tkn_0*********"},
      {"https://gw.example.com/v1?a=1&token=tkn_0123456789&b=2#f",
       "https://gw.example.com/v1?a=1&token=tkn_0*********&b=2#f"},
      {"http://user:secret@proxy:3128", "http://user:*****@proxy:3128"},
      {"http://proxy:3128/a@b", "http://proxy:3128/a@b"},
      {"https://gw.example.com", "https://gw.example.com"},
      {"https://gw.example.com?mytoken=abcdefgh", "https://gw.example.com?mytoken=abcdefgh"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskURL(c.url), c.want) << c.url;
}

TEST(SecretMaskTest, ConfigStringHidesSecrets) {
  Config c = DefaultConfig();
  c.Crypto->AESKey = "0123456789abcdef";
  c.Aggregator->Endpoints = StringList{"https://gw?token=tkn_0123456789"};
  c.Confds.emplace(1);
  c.Confds->front().Password = "hunter22";
  c.Confds->front().AuthToken = "abcdefghij";
  (*c.GitRepos->Repos)[0].SSHPrivateKeyPassword = "pass phrase";
  const std::string text = c.String();
  for (const char* secret : {"0123456789abcdef", "tkn_0123456789", "hunter22", "abcdefghij",
                             "pass phrase"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(text.find("aes_key = \"******\""), std::string::npos);
  EXPECT_NE(text.find("endpoints = [\"https://gw?token=tkn_0*********\"]"), std::string::npos);
  EXPECT_NE(text.find("auth_token = \"abcde*****\""), std::string::npos);
  EXPECT_NE(RenderTOML(c).find("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace qv::config
