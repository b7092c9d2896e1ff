#include "web/url.h"

#include "gtest/gtest.h"

namespace qv::web {
namespace {

TEST(ParseURL, SplitsEveryPart) {
  auto u = ParseURL("https://user:pw@Example.com:8443/a/b?x=1&y=2#frag");
  ASSERT_TRUE(u.ok()) << u.status();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->user, "user");
  EXPECT_EQ(u->password, "pw");
  EXPECT_EQ(u->host, "Example.com");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->raw_query, "x=1&y=2");
  EXPECT_EQ(u->fragment, "frag");
  EXPECT_EQ(u->Redacted(), "https://user:xxxxx@Example.com:8443/a/b?x=1&y=2#frag");
  EXPECT_EQ(u->RequestURI(), "/a/b?x=1&y=2");
}

TEST(ParseURL, IPv6HostAndDefaultPorts) {
  auto u = ParseURL("http://[::1]:9529?token=t");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->host, "::1");
  EXPECT_EQ(u->HostPort(), "[::1]:9529");
  EXPECT_EQ(u->RequestURI(), "/?token=t");
  auto s = ParseURL("https://h");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->DialAddress(), "h:443");
}

TEST(ParseURL, RejectsMalformedTextWithoutEchoingIt) {
  for (const char* bad :
       {"http://h:port/", "http://h/%zz", "http://h/\n", ":no-scheme", "http://[::1/x"}) {
    auto u = ParseURL(bad);
    EXPECT_FALSE(u.ok()) << bad;
    if (!u.ok()) { EXPECT_EQ(std::string(u.status().message()).find(bad), std::string::npos); }
  }
  EXPECT_FALSE(ParseRequestURI("relative/path").ok());
  EXPECT_TRUE(ParseRequestURI("/absolute?x").ok());
  auto opaque = ParseRequestURI("localhost:9529");
  ASSERT_TRUE(opaque.ok());
  EXPECT_EQ(opaque->scheme, "localhost");
}

TEST(ResolveReference, Table) {
  struct Case {
    const char* base;
    const char* ref;
    const char* want;
  } cases[] = {
      {"http://a/b/c", "/x?y", "http://a/x?y"},       {"http://a/b/c", "d", "http://a/b/d"},
      {"http://a/b/c", "../d", "http://a/d"},         {"http://a/b/c?q", "", "http://a/b/c?q"},
      {"http://a/b/c", "https://o/p", "https://o/p"}, {"https://a/b", "//o/p", "https://o/p"},
  };
  for (const Case& c : cases) {
    auto base = ParseURL(c.base);
    auto ref = ParseURL(c.ref);
    ASSERT_TRUE(base.ok() && ref.ok()) << c.ref;
    EXPECT_EQ(ResolveReference(*base, *ref).String(), c.want) << c.ref;
  }
}

TEST(Query, EscapesAsAForm) {
  EXPECT_EQ(QueryEscape("x y&z~-_."), "x+y%26z~-_.");
  EXPECT_EQ(*QueryUnescape("x+y%26z"), "x y&z");
  EXPECT_FALSE(QueryUnescape("%4").ok());
  // The client's form names no piece of the text, which may be a token.
  EXPECT_EQ(QueryUnescapeQuietly("tkn%zz").status().message(), "invalid URL escape");
  Values v = ParseQuery("token=abc&mocked-delay=1s&bad=%zz&a;b=1&token=second");
  EXPECT_EQ(v["token"], (std::vector<std::string>{"abc", "second"}));
  EXPECT_EQ(v.count("bad"), 0u);
  EXPECT_EQ(EncodeQuery({{"token", {"t t"}}, {"mocked-delay", {"1s"}}}),
            "mocked-delay=1s&token=t+t");
}

}  // namespace
}  // namespace qv::web
