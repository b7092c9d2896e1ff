#include "gateway/halvern.h"

#include "gateway/log_capture_test_env.h"
#include "gateway/mask.h"
#include "gateway/token.h"
#include "gtest/gtest.h"
#include "net/testing/stand_in_server.h"
#include "web/url_token_mask.h"

namespace qv::gateway {
namespace {

const std::string kToken = "tkn_0123456789abcdef0123456789abcdef";

TEST(NewDefaultHalvern, Defaults) {
  auto hv = NewDefaultHalvern();
  EXPECT_TRUE(hv->URLs.empty());
  EXPECT_EQ(hv->HTTPTimeout, absl::Seconds(30));
  EXPECT_EQ(hv->MaxRetryCount, 1);
  EXPECT_EQ(hv->RetryDelay, absl::Seconds(1));
  EXPECT_EQ(hv->MaxRawBodySize, 1048576);
  EXPECT_EQ(hv->ContentEncoding, "v2");
  EXPECT_EQ(hv->IdleTimeout, absl::Seconds(90));
  EXPECT_EQ(hv->DropExpiredPackageAt, absl::Hours(12));
  EXPECT_TRUE(hv->GZip);
  EXPECT_TRUE(hv->EnableHTTPTrace);
  EXPECT_FALSE(hv->EnableSinker);
  EXPECT_EQ(hv->WAL.MaxCapacityGB, 2.0);
  EXPECT_TRUE(hv->WAL.Path.ends_with("/cache/hv-wal"));
  EXPECT_EQ(hv->WAL.PosDumpAt, 100);
  EXPECT_EQ(hv->WAL.PosDumpInterval, absl::Milliseconds(100));
  EXPECT_EQ(hv->WAL.FailCacheCleanInterval, absl::Seconds(30));
  EXPECT_TRUE(hv->NTP.Enable);
  EXPECT_EQ(hv->NTP.Interval, absl::Minutes(5));
  EXPECT_EQ(hv->NTP.SyncOnDiff, absl::Seconds(30));
}

TEST(HVOptions, GlobalTagsMergeAndURLsAppend) {
  LogFilePath();
  auto hv = NewDefaultHalvern({WithGlobalTags({{{"a", "1"}, {"b", "2"}}, {{"b", "3"}}})});
  EXPECT_EQ(hv->GlobalTags(), (Tags{{"a", "1"}, {"b", "3"}}));
  EXPECT_NE(LogText().find("halvern set globals: map[string]string{\"a\":\"1\", \"b\":\"3\"}"),
            std::string::npos);
  hv->URLs = {"http://one"};
  WithURLs({"http://two"})(hv.get());
  EXPECT_EQ(hv->URLs, (std::vector<std::string>{"http://one", "http://two"}));
}

TEST(ParseGlobalCustomerKeys, TrimsAndDropsEmpty) {
  EXPECT_EQ(ParseGlobalCustomerKeys(" a, ,b ,"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ParseGlobalCustomerKeys("").empty());
}

TEST(Init, URLChoiceAndClamps) {
  LogFilePath();
  auto legacy = NewDefaultHalvern();
  legacy->DeprecatedURL = "http://127.0.0.1:1?token=" + kToken;
  legacy->MaxRetryCount = 0;
  legacy->MaxRawBodySize = 0;
  legacy->HTTPTimeout = -absl::Seconds(1);
  ASSERT_TRUE(legacy->Init().ok());
  EXPECT_EQ(legacy->ClientsCount(), 1u);
  EXPECT_EQ(legacy->Token, kToken);
  EXPECT_EQ(legacy->GetTokens(), std::vector<std::string>{kToken});
  EXPECT_EQ(legacy->MaxRetryCount, 1);
  EXPECT_EQ(legacy->MaxRawBodySize, 1048576);
  EXPECT_EQ(legacy->MaxIdleConnsPerHost, 64);
  EXPECT_EQ(legacy->HTTPTimeout, absl::Seconds(30));
  const auto& headers = legacy->GetEndpoints()[0]->HTTPHeaders;
  EXPECT_EQ(headers.at("Referer"), "Quorvel");
  EXPECT_TRUE(headers.at("User-Agent").starts_with("quorvel-linux-"));
  EXPECT_TRUE(headers.at("User-Agent").ends_with("/1.92.0/not-set"));

  auto high = NewDefaultHalvern();
  high->MaxRetryCount = 11;
  ASSERT_TRUE(high->Init().ok());
  EXPECT_EQ(high->MaxRetryCount, 10);
  EXPECT_EQ(high->URLs, std::vector<std::string>{kDefaultGatewayURL});
  EXPECT_FALSE(CheckToken(high->Token).ok());
  EXPECT_NE(LogText().find("halvern not set: urls is empty, set to"), std::string::npos);
}

TEST(Init, SinkerHeaderForms) {
  struct Case {
    std::string version;
    std::string key;
    std::string other;
  } cases[] = {{"v2", "X-Global-Tags-V2", "X-Global-Tags"},
               {"V2", "X-Global-Tags", "X-Global-Tags-V2"},
               {"", "X-Global-Tags", "X-Global-Tags-V2"}};
  for (const Case& c : cases) {
    auto hv = NewDefaultHalvern();
    hv->EnableSinker = true;
    hv->SinkerHeaderVersion = c.version;
    hv->URLs = {"http://a.invalid:1", "http://b.invalid:2"};
    ASSERT_TRUE(hv->Init({WithGlobalTags({{{"host", "x y"}}})}).ok());
    for (const auto& ep : hv->GetEndpoints()) {
      EXPECT_EQ(ep->HTTPHeaders.count(c.other), 0u) << c.version;
      EXPECT_EQ(ep->HTTPHeaders.at(c.key), c.version == "v2" ? "host=x+y" : "host=x y");
    }
  }
}

TEST(Init, OneDNSCacherPerHostAndFailuresKeepEarlierEndpoints) {
  LogFilePath();
  auto hv = NewDefaultHalvern();
  hv->URLs = {"http://same.invalid:1?token=a", "http://same.invalid:2?token=b",
              "ftp://bad.invalid?token=" + kToken, "http://never.invalid"};
  absl::Status s = hv->Init();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(std::string(s.message()), "not supported scheme \"ftp\"");
  EXPECT_EQ(hv->ClientsCount(), 2u);
  EXPECT_EQ(hv->DNSWatchedHosts(), std::vector<std::string>{"same.invalid"});
  std::string log = LogText();
  EXPECT_NE(log.find("init halvern url ftp://bad.invalid?token=" + web::MaskToken(kToken)),
            std::string::npos);
  EXPECT_EQ(log.find(kToken), std::string::npos);
}

TEST(Init, RefusesEncodingsTheGatewayCannotTake) {
  auto hv = NewDefaultHalvern();
  hv->URLs = {"http://h.invalid"};
  hv->ContentEncoding = "json";
  EXPECT_FALSE(hv->Init().ok());
  EXPECT_EQ(hv->ClientsCount(), 0u);
}

TEST(Init, DNSChangeRebuildsEveryClient) {
  net::testing::StandInServer server;
  auto hv = NewDefaultHalvern();
  hv->URLs = {server.URL() + "?token=a", server.URL() + "?token=b"};
  ASSERT_TRUE(hv->Init().ok());
  auto before = hv->GetEndpoints()[1]->HTTPClient();
  for (const auto& w : Watchers()) {
    if (w->GetDomain() == "127.0.0.1") { ASSERT_TRUE(w->Update().ok()); }
  }
  EXPECT_NE(hv->GetEndpoints()[1]->HTTPClient(), before);
}

TEST(UpdateGlobalTags, EmptyMapKeepsTheHeaderValue) {
  auto hv = NewDefaultHalvern();
  hv->EnableSinker = true;
  hv->URLs = {"http://h.invalid"};
  ASSERT_TRUE(hv->Init().ok());
  hv->UpdateGlobalTags({{"b", "2"}, {"a", "1"}});
  EXPECT_EQ(hv->GlobalTagsHTTPHeaderValue(), "a=1,b=2");
  hv->UpdateGlobalTags({});
  EXPECT_EQ(hv->GlobalTagsHTTPHeaderValue(), "a=1,b=2");
  EXPECT_TRUE(hv->GlobalTags().empty());
}

TEST(Halvern, StringMasksEveryToken) {
  auto hv = NewDefaultHalvern();
  hv->URLs = {"http://one.invalid?token=" + kToken, "http://two.invalid"};
  EXPECT_EQ(hv->String(), "halverns: [http://one.invalid?token=" + web::MaskToken(kToken) +
                              ",http://two.invalid]\nwal: " + hv->WAL.Path + ", cap: 2.000000GB");
  ASSERT_TRUE(hv->Init().ok());
  std::string text = hv->String();
  EXPECT_EQ(text.find(kToken), std::string::npos);
  EXPECT_NE(text.find(std::string(33, '-') + "\n           /v1/aggregate: http://one.invalid/"),
            std::string::npos);
  EXPECT_NE(
      text.find("\n /v1/write/custom_object: http://one.invalid/v1/write/custom_object?token=" +
                web::MaskToken(kToken) + "\n"),
      std::string::npos);
}

}  // namespace
}  // namespace qv::gateway
