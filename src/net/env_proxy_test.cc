#include "net/env_proxy.h"

#include <cstdlib>

#include "gtest/gtest.h"

namespace qv::net {
namespace {

web::URL Target(const std::string& text) { return *web::ParseURL(text); }

TEST(ProxyFor, ChoosesByTheTargetsSchemeAndHonoursNoProxy) {
  struct Case {
    const char* target;
    const char* no_proxy;
    const char* want;  // the proxy's host:port, "" for none
  } cases[] = {
      {"ws://zcx.example.com/ws", "", "plain:3128"},
      {"http://zcx.example.com/", "", "plain:3128"},
      {"wss://zcx.example.com/ws", "", "tls:3129"},
      {"https://zcx.example.com/", "", "tls:3129"},
      // Nothing is exempt on its own, loopback included.
      {"ws://127.0.0.1:9/ws", "", "plain:3128"},
      {"ws://localhost/ws", "", "plain:3128"},
      {"ws://zcx.example.com/ws", "*", ""},
      {"ws://zcx.example.com/ws", "other.org, zcx.example.com", ""},
      {"ws://ZCX.Example.COM/ws", "zcx.example.com", ""},
      {"ws://a.zcx.example.com/ws", "zcx.example.com", ""},
      {"ws://zcx.example.com/ws", ".example.com", ""},
      {"ws://example.com/ws", ".example.com", "plain:3128"},
      {"ws://a.example.com/ws", "*.example.com", ""},
      {"ws://badexample.com/ws", "example.com", "plain:3128"},
      {"ws://zcx.example.com:8080/ws", "zcx.example.com:8080", ""},
      {"ws://zcx.example.com/ws", "zcx.example.com:8080", "plain:3128"},
      {"ws://zcx.example.com/ws", "zcx.example.com:80", ""},
      {"wss://zcx.example.com/ws", "zcx.example.com:443", ""},
      {"ws://10.1.2.3/ws", "10.0.0.0/8", ""},
      {"ws://11.1.2.3/ws", "10.0.0.0/8", "plain:3128"},
      {"ws://127.0.0.3:9/ws", "127.0.0.3", ""},
      {"ws://127.0.0.3:9/ws", "127.0.0.3:10", "plain:3128"},
      {"ws://[::1]:9/ws", "::1", ""},
      {"ws://[::1]:9/ws", "[::1]:9", ""},
      {"ws://zcx.example.com/ws", " , ,", "plain:3128"},
  };
  ProxyEnvironment env{"http://plain:3128", "tls:3129", ""};
  for (const Case& c : cases) {
    env.no_proxy = c.no_proxy;
    absl::StatusOr<std::optional<web::URL>> got = ProxyFor(env, Target(c.target));
    ASSERT_TRUE(got.ok()) << c.target << ": " << got.status();
    EXPECT_EQ(got->has_value() ? (*got)->HostPort() : "", c.want)
        << c.target << " with NO_PROXY=" << c.no_proxy;
    if (got->has_value()) EXPECT_EQ((*got)->scheme, "http") << c.target;
  }
}

TEST(ProxyFor, RefusesProxiesItCannotSpeakWithoutRepeatingThem) {
  ProxyEnvironment env;
  env.http_proxy = "socks5://u:secret@127.0.0.1:1080";
  absl::StatusOr<std::optional<web::URL>> got = ProxyFor(env, Target("ws://h/ws"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(), "proxy scheme \"socks5\" is not supported, use http");
  env.http_proxy = "http://pro xy:3128";
  got = ProxyFor(env, Target("ws://h/ws"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(), "invalid proxy address");
  // The wss proxy is not asked for a plain target.
  env.https_proxy = env.http_proxy;
  env.http_proxy = "";
  got = ProxyFor(env, Target("ws://h/ws"));
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->has_value());
}

TEST(ProxyEnvironment, ReadsUpperCaseFirstThenLowerCase) {
  setenv("https_proxy", "lower:1", 1);
  setenv("HTTP_PROXY", "upper:2", 1);
  setenv("http_proxy", "lower:2", 1);
  setenv("no_proxy", "a.b", 1);
  ProxyEnvironment env = ProxyEnvironment::FromProcess();
  for (const char* name : {"https_proxy", "HTTP_PROXY", "http_proxy", "no_proxy"}) unsetenv(name);
  EXPECT_EQ(env.http_proxy, "upper:2");
  EXPECT_EQ(env.https_proxy, "lower:1");
  EXPECT_EQ(env.no_proxy, "a.b");
}

}  // namespace
}  // namespace qv::net
