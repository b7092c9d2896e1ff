#include <gtest/gtest.h>

#include "config/config.h"

namespace qv::config {
namespace {

TEST(ConfigStringTest, HidesSecrets) {
  Config c = DefaultConfig();
  c.Halvern->URLs = {"https://gw.example.com?token=tkn_0123456789"};
  c.Halvern->HTTPProxy = "http://user:proxypass@proxy:3128";
  c.Crypto->AESKey = "0123456789abcdef";
  c.Aggregator->Endpoints = StringList{"https://gw?token=tkn_9876543210"};
  c.Confds.emplace(1);
  c.Confds->front().Password = "hunter22";
  c.Confds->front().AuthToken = "abcdefghij";
  (*c.GitRepos->Repos)[0].SSHPrivateKeyPassword = "pass phrase";
  c.ZCXConfig.emplace().Secret = "5ec2e7f00d";
  const std::string text = c.String();
  for (const char* secret : {"0123456789", "proxypass", "0123456789abcdef", "9876543210",
                             "hunter22", "abcdefghij", "pass phrase", "5ec2e7f00d"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(text.find("urls = [\"https://gw.example.com?token=tkn_0*********\"]"),
            std::string::npos);
  EXPECT_NE(text.find("aes_key = \"******\""), std::string::npos);
  EXPECT_NE(text.find("auth_token = \"abcde*****\""), std::string::npos);
  EXPECT_NE(text.find("secret = \"******\""), std::string::npos);
  // The file keeps them.
  EXPECT_NE(RenderTOML(c).find("tkn_0123456789"), std::string::npos);
}

}  // namespace
}  // namespace qv::config
