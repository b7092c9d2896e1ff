/*
 * Checks how endpoints are built from a URL and options, and how their HTTP clients behave when
 * requests go to a StandInServer. Several tests read the log as well as the endpoint, because bad
 * optional input is reported there while the build still succeeds, and because secrets must not
 * show up in it.
 */
#include "gateway/endpoint.h"

#include "gateway/api_paths.h"
#include "gateway/log_capture_test_env.h"
#include "gtest/gtest.h"
#include "net/testing/stand_in_server.h"

namespace qv::gateway {
namespace {

const std::string kToken = "tkn_0123456789abcdef0123456789abcdef";  // 36 characters

// EXPECT_TRUE records a failed build without stopping the test; the null return lets a caller stop
// with ASSERT_NE before using the endpoint.
std::unique_ptr<EndPoint> Make(const std::string& url, std::vector<EndpointOption> options = {}) {
  auto ep = NewEndpoint(url, options);
  EXPECT_TRUE(ep.ok()) << ep.status();
  return ep.ok() ? *std::move(ep) : nullptr;
}

// The path of the given URL is replaced, not extended: /own/path gives /v1/write/metric. Query
// keys come out sorted, so mocked-delay precedes token although it was given after it.
TEST(NewEndpoint, APIURLsCarryTheQueryInKeyOrder) {
  LogFilePath();
  struct Case {
    std::string url;
    std::string token;
    std::string want;  // URL of /v1/write/metric
  } cases[] = {
      {"http://127.0.0.1:9529?token=" + kToken, kToken,
       "http://127.0.0.1:9529/v1/write/metric?token=" + kToken},
      {"https://gw.example", "", "https://gw.example/v1/write/metric"},
      {"https://gw.example/own/path?token=abc", "abc",
       "https://gw.example/v1/write/metric?token=abc"},
      {"http://gw.example?token=abc&mocked-delay=1ms", "abc",
       "http://gw.example/v1/write/metric?mocked-delay=1ms&token=abc"},
  };
  for (const Case& c : cases) {
    auto ep = Make(c.url, {WithAPIs(APIPaths())});
    ASSERT_NE(ep, nullptr);
    EXPECT_EQ(ep->Token, c.token);
    EXPECT_EQ(ep->CategoryURL.at("/v1/write/metric"), c.want);
    EXPECT_EQ(ep->CategoryURL.size(), 33u);
  }
  EXPECT_EQ(LogText().find(kToken), std::string::npos);
}

TEST(NewEndpoint, DebugQueryParameters) {
  LogFilePath();
  auto delayed = Make("http://h?mocked-delay=250ms&null-transport=true");
  EXPECT_EQ(delayed->mocked_delay(), absl::Milliseconds(250));
  EXPECT_TRUE(delayed->null_transport());
  EXPECT_NE(LogText().find("set null-transport on"), std::string::npos);

  auto off = Make("http://h?null-transport=false");
  EXPECT_FALSE(off->null_transport());
  // Neither yes nor soon is an accepted value, yet the build succeeds: both settings stay off and
  // the log names each rejected pair.
  auto yes = Make("http://h?null-transport=yes&mocked-delay=soon");
  EXPECT_FALSE(yes->null_transport());
  EXPECT_EQ(yes->mocked_delay(), absl::ZeroDuration());
  std::string log = LogText();
  EXPECT_NE(log.find("invalid arg value for null-transport=yes"), std::string::npos);
  EXPECT_NE(log.find("invalid arg value for mocked-delay=soon"), std::string::npos);
}

TEST(NewEndpoint, BadURLs) {
  LogFilePath();
  auto ftp = NewEndpoint("ftp://h/x?token=" + kToken, {});
  ASSERT_FALSE(ftp.ok());
  EXPECT_EQ(std::string(ftp.status().message()), "not supported scheme \"ftp\"");
  auto unparsable = NewEndpoint("http://h:bad?token=" + kToken, {});
  ASSERT_FALSE(unparsable.ok());
  EXPECT_EQ(LogText().find(kToken), std::string::npos);
}

TEST(EndpointOptions, AcceptanceRules) {
  LogFilePath();
  // The trailing nullptr checks that a null option is tolerated during the build.
  auto ep = Make("http://h", {WithMaxRetryCount(25), WithRetryDelay(absl::ZeroDuration()),
                              WithHTTPTimeout(-absl::Seconds(1)), WithMaxHTTPConnections(0),
                              WithHTTPHeaders({{"A", "1"}, {"Empty", ""}}), nullptr});
  EXPECT_EQ(ep->settings().max_retry_count, 10);
  EXPECT_EQ(ep->settings().retry_delay, absl::ZeroDuration());
  EXPECT_EQ(ep->settings().http_timeout, absl::ZeroDuration());
  EXPECT_EQ(ep->settings().owner, "NOT-SET");
  EXPECT_EQ(ep->HTTPHeaders, (std::map<std::string, std::string>{{"A", "1"}}));
  EXPECT_NE(LogText().find("ignore empty value on header \"Empty\""), std::string::npos);
  auto zero = Make("http://h", {WithMaxRetryCount(0)});
  EXPECT_EQ(zero->settings().max_retry_count, 1);
}

TEST(EndPoint, StringMasksTheToken) {
  auto ep = Make("http://h:1?token=" + kToken, {WithAPIs({"/a", "/b"})});
  // The 36-character token shows its first 5 characters, and 36 - 5 = 31 stars keep the masked
  // text as long as the token.
  EXPECT_EQ(ep->String(), "[host: h:1][token: tkn_0" + std::string(31, '*') + "][apis: /a,/b]");
}

TEST(EndPoint, NullTransportAnswersWithoutTheNetwork) {
  net::testing::StandInServer server;
  auto ep = Make(server.URL() + "?null-transport=1", {WithAPIs(APIPaths())});
  net::Request r;
  r.method = "POST";
  r.url = ep->CategoryURL.at("/v1/write/logging");
  auto res = ep->HTTPClient()->Do(r);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->status_code, 200);
  // The URL points at a running server, so a count of zero proves that the 200 came from the
  // transport itself.
  EXPECT_EQ(server.ConnectionCount(), 0);
}

TEST(EndPoint, SetupHTTPSwapsTheClientAndKeepsTheOldOneUsable) {
  net::testing::StandInServer server;
  auto ep = Make(server.URL(), {WithAPIs(APIPaths()), WithHTTPTimeout(absl::Seconds(5))});
  auto before = ep->HTTPClient();
  ASSERT_TRUE(ep->SetupHTTP().ok());
  auto after = ep->HTTPClient();
  EXPECT_NE(before, after);
  EXPECT_EQ(after->Timeout(), absl::Seconds(5));
  net::Request r;
  r.url = ep->CategoryURL.at("/v1/ntp");
  // The client fetched before the swap must keep working, since a request may still be using it
  // when SetupHTTP installs a new one.
  EXPECT_TRUE(before->Do(r).ok());
  EXPECT_TRUE(after->Do(r).ok());
}

TEST(EndPoint, ProxySettings) {
  LogFilePath();
  net::testing::StandInServer proxy;
  auto ep = Make(
      "http://gateway.invalid?token=abc",
      {WithAPIs({"/v1/write/metric"}), WithProxy("http://user:secret@" + proxy.URL().substr(7))});
  net::Request r;
  r.url = ep->CategoryURL.at("/v1/write/metric");
  // The .invalid domain is reserved and does not resolve, so success here means the request went
  // through the proxy, which sees the absolute URL as its target.
  ASSERT_TRUE(ep->HTTPClient()->Do(r).ok());
  ASSERT_EQ(proxy.RequestCount(), 1u);
  EXPECT_EQ(proxy.Requests()[0].target, "http://gateway.invalid/v1/write/metric?token=abc");
  std::string log = LogText();
  EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_NE(log.find("set proxy to"), std::string::npos);

  // An unsupported proxy scheme does not fail the build, which Make would record; the proxy is
  // ignored and logged.
  Make("http://h", {WithProxy("socks5://p:1")});
  EXPECT_NE(LogText().find("invalid proxy URL: socks5://p:1, ignored"), std::string::npos);
}

}  // namespace
}  // namespace qv::gateway
