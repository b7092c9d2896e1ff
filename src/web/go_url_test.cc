#include "web/go_url.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/strview.h"

namespace qv::web {
namespace {

struct GoURLParseCase {
  std::string_view in;
  std::string_view scheme, host, hostname, port, path, raw_path, raw_query;
};

TEST(GoURLTest, ParsesAbsoluteAndRelativeReferences) {
  const GoURLParseCase cases[] = {
      {"https://192.0.2.7:8080/a%20b?q=1&q=2&x", "https", "192.0.2.7:8080", "192.0.2.7", "8080",
       "/a b", "", "q=1&q=2&x"},
      {"/just/a/path", "", "", "", "", "/just/a/path", "", ""},
      {"HTTP://Example.com", "http", "Example.com", "Example.com", "", "", "", ""},
      {"http://[::1]:80/x", "http", "[::1]:80", "::1", "80", "/x", "", ""},
      {"http://[fe80::1%25en0]:8080/", "http", "[fe80::1%en0]:8080", "fe80::1%en0", "8080", "/", "",
       ""},
      {"http://host:/", "http", "host:", "host", "", "/", "", ""},
      {"//host/p?a", "", "host", "host", "", "/p", "", "a"},
      {"///p", "", "", "", "", "///p", "", ""},
      {"http://x/a%2Fb", "http", "x", "x", "", "/a/b", "/a%2Fb", ""},
      {"http://x/a+b", "http", "x", "x", "", "/a+b", "", ""},
      {"rel/a%41", "", "", "", "", "rel/aA", "rel/a%41", ""},
      {"*", "", "", "", "", "*", "", ""},
      {"http://x?a?b", "http", "x", "x", "", "", "", "a?b"},
  };
  for (const GoURLParseCase& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = ParseGoURL(c.in);
    ASSERT_TRUE(u.ok()) << u.status();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->Hostname(), c.hostname);
    EXPECT_EQ(u->Port(), c.port);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->raw_path, c.raw_path);
    EXPECT_EQ(u->raw_query, c.raw_query);
  }
}

TEST(GoURLTest, KeepsUserOpaqueFragmentAndQueryMarks) {
  auto u = ParseGoURL("http://user:pa%20ss@host/p?#frag%20x");
  ASSERT_TRUE(u.ok()) << u.status();
  EXPECT_TRUE(u->has_user);
  EXPECT_EQ(u->username, "user");
  EXPECT_TRUE(u->has_password);
  EXPECT_EQ(u->password, "pa ss");
  EXPECT_TRUE(u->force_query);
  EXPECT_EQ(u->fragment, "frag x");
  EXPECT_EQ(u->raw_fragment, "");

  auto mail = ParseGoURL("mailto:joe@example.com");
  ASSERT_TRUE(mail.ok());
  EXPECT_EQ(mail->scheme, "mailto");
  EXPECT_EQ(mail->opaque, "joe@example.com");
  EXPECT_FALSE(mail->has_user);

  auto no_host = ParseGoURL("file:///etc/x");
  ASSERT_TRUE(no_host.ok());
  EXPECT_EQ(no_host->host, "");
  EXPECT_FALSE(no_host->omit_host);
  auto omitted = ParseGoURL("file:/etc/x");
  ASSERT_TRUE(omitted.ok());
  EXPECT_TRUE(omitted->omit_host);
  EXPECT_EQ(omitted->path, "/etc/x");
}

TEST(GoURLTest, ErrorsCarryGoTexts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"%zz", R"(parse "%zz": invalid URL escape "%zz")"},
      {"http://x/%", R"(parse "http://x/%": invalid URL escape "%")"},
      {"http://x/%4", R"(parse "http://x/%4": invalid URL escape "%4")"},
      {"http://host:abc/", R"(parse "http://host:abc/": invalid port ":abc" after host)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"1a:b", R"(parse "1a:b": first path segment in URL cannot contain colon)"},
      {"http://a b.com/", R"(parse "http://a b.com/": invalid character " " in host name)"},
      {"http://%41.com/", R"(parse "http://%41.com/": invalid URL escape "%41")"},
      {"http://u%zz@h/", R"(parse "http://u%zz@h/": invalid URL escape "%zz")"},
      {"http://u\"@h/", R"(parse "http://u\"@h/": net/url: invalid userinfo)"},
      {"http://x/\x7f", R"(parse "http://x/\x7f": net/url: invalid control character in URL)"},
      {"http://x/a#%zz", R"(parse "http://x/a#%zz": invalid URL escape "%zz")"},
      {"http://x/%zz#f", R"(parse "http://x/%zz": invalid URL escape "%zz")"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    auto u = ParseGoURL(in);
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(base::ToStd(u.status().message()), want);
  }
}

TEST(GoURLTest, UnescapesComponents) {
  struct Case {
    std::string_view in, query, path, error;
  };
  const Case cases[] = {
      {"a%20b+c", "a b c", "a b+c", ""},
      {"%E4%BD%A0", "\xE4\xBD\xA0", "\xE4\xBD\xA0", ""},
      {"plain", "plain", "plain", ""},
      {"%", "", "", R"(invalid URL escape "%")"},
      {"100%", "", "", R"(invalid URL escape "%")"},
      {"%4", "", "", R"(invalid URL escape "%4")"},
      {"x%zzz", "", "", R"(invalid URL escape "%zz")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto q = QueryUnescape(c.in);
    auto p = PathUnescape(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(q.ok() && p.ok());
      EXPECT_EQ(*q, c.query);
      EXPECT_EQ(*p, c.path);
    } else {
      ASSERT_FALSE(q.ok() || p.ok());
      EXPECT_EQ(base::ToStd(q.status().message()), c.error);
      EXPECT_EQ(base::ToStd(p.status().message()), c.error);
    }
  }
  EXPECT_EQ(QueryEscape("a b/&~"), "a+b%2F%26~");
  EXPECT_EQ(PathEscape("a b/;@"), "a%20b%2F%3B@");
}

TEST(GoURLTest, ParseQueryKeepsValueOrderAndDropsBadPieces) {
  absl::Status err;
  Values v = ParseQuery("q=1&q=2&x&a=1=2&&sp=+x%21", &err);
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(v, (Values{{"q", {"1", "2"}}, {"x", {""}}, {"a", {"1=2"}}, {"sp", {" x!"}}}));

  v = ParseQuery("a=1;b=2&c=3", &err);
  EXPECT_EQ(v, (Values{{"c", {"3"}}}));
  EXPECT_EQ(base::ToStd(err.message()), "invalid semicolon separator in query");

  v = ParseQuery("a=%zz&b=1&c%=2", &err);
  EXPECT_EQ(v, (Values{{"b", {"1"}}}));
  EXPECT_EQ(base::ToStd(err.message()), R"(invalid URL escape "%zz")");

  EXPECT_TRUE(ParseQuery("").empty());
}

// The same description of a parse as tests/data/gen_url_table.go writes.
std::string Describe(std::string_view in) {
  auto u = ParseGoURL(in);
  if (!u.ok()) return absl::StrCat("error: ", u.status().message());
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::vector<std::string> parts = {"scheme=" + u->scheme,
                                    "opaque=" + u->opaque,
                                    "host=" + u->host,
                                    "hostname=" + u->Hostname(),
                                    "port=" + u->Port(),
                                    "path=" + u->path,
                                    "raw_path=" + u->raw_path,
                                    "raw_query=" + u->raw_query,
                                    "fragment=" + u->fragment,
                                    "raw_fragment=" + u->raw_fragment,
                                    absl::StrCat("force_query=", flag(u->force_query)),
                                    absl::StrCat("omit_host=", flag(u->omit_host))};
  if (u->has_user) {
    parts.push_back("user=" + u->username);
    parts.push_back(absl::StrCat("has_password=", flag(u->has_password)));
    parts.push_back("password=" + u->password);
  }
  absl::Status query_error;
  for (const auto& [k, v] : ParseQuery(u->raw_query, &query_error)) {
    parts.push_back(absl::StrCat("q:", k, "=", absl::StrJoin(v, ",")));
  }
  if (!query_error.ok()) parts.push_back(absl::StrCat("query_error=", query_error.message()));
  return absl::StrJoin(parts, " | ");
}

TEST(GoURLTest, MatchesGoOnTheGeneratedTable) {
  using std::string_view_literals::operator""sv;
  const std::pair<std::string_view, std::string_view> cases[] = {
#include "web/testdata/go_url_cases.inc"
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Describe(in), want);
  }
}

TEST(JoinURLPathTest, JoinsLikeGo) {
  const std::vector<std::vector<std::string>> cases = {
      {"https://h", "a", "https://h/a"},
      {"https://h/", "a/", "https://h/a/"},
      {"https://h/x/", "../a", "https://h/a"},
      {"https://h/x", "../../a", "https://h/a"},
      {"https://u:p@h:1/x#f", "a", "https://u:p@h:1/x/a#f"},
      {"https://h/a%20b", "c", "https://h/a%20b/c"},
      {"https://h/a b", "c", "https://h/a%20b/c"},
      {"HTTP://h", "a", "http://h/a"},
      {"rel/path", "a", "rel/path/a"},
  };
  for (const auto& c : cases) {
    absl::StatusOr<std::string> got = JoinURLPath(c[0], c[1]);
    ASSERT_TRUE(got.ok()) << c[0] << " " << got.status();
    EXPECT_EQ(*got, c[2]) << c[0] << " + " << c[1];
  }
}

}  // namespace
}  // namespace qv::web
