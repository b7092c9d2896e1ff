/*
 * Checks the CORS results against fixed text: first the header list and the names Add puts before
 * it, then a table of policy decisions. The table passes no requested headers, so an allowed
 * origin must come with exactly the default list. Refused origins are checked too, for their
 * preflight flag and for Vary.
 */
#include "web/cors.h"

#include "gtest/gtest.h"

namespace qv::web {
namespace {

// Sorted by canonical form, not as the names are written in cors.cc: "X-Requested-With" comes
// before "X-Rp" because 'e' is below 'p', whereas "X-RP" would have sorted first.
constexpr std::string_view kDefaultList =
    "Accept, Accept-Encoding, Accept-Language, Authorization, Cache-Control, Content-Language, "
    "Content-Length, Content-Type, Origin, X-Csrf-Token, X-Lua, X-Precision, X-Quorvel-Uuid, "
    "X-Requested-With, X-Rp, X-Token, *";

TEST(CORSHeadersTest, DefaultListAndAdd) {
  EXPECT_EQ(DefaultCORSHeaders().String(), kDefaultList);
  EXPECT_EQ(DefaultCORSHeaders().Add(""), kDefaultList);
  // Names already in the set match in lower case and add nothing.
  EXPECT_EQ(DefaultCORSHeaders().Add("content-type, accept"), kDefaultList);
  // Covers trimming, the empty part between two commas and a repeated name, which is kept twice.
  EXPECT_EQ(DefaultCORSHeaders().Add(" x-my-header ,content-type,,x-my-header"),
            std::string("X-My-Header, X-My-Header, ") + std::string(kDefaultList));
}

std::string Header(const CORSPolicy::Outcome& o, std::string_view name) {
  for (const auto& [k, v] : o.headers) {
    if (k == name) return v;
  }
  return "<none>";
}

TEST(CORSPolicyTest, Table) {
  // allow_origin and credentials hold the expected header values, and allow_origin also decides
  // whether the remaining headers are checked.
  struct Case {
    std::vector<std::string> origins;
    std::string_view method, path, origin;
    std::string allow_origin, credentials;
    bool preflight;
  } cases[] = {
      // Empty list: only write routes, "*", never credentials.
      {{}, "POST", "/v1/write/logging", "https://app.example", "*", "<none>", false},
      {{}, "GET", "/v1/ping", "https://evil.example", "<none>", "<none>", false},
      {{}, "OPTIONS", "/v1/zcx/config", "https://evil.example", "<none>", "<none>", true},
      {{}, "GET", "/v1/ping", "", "<none>", "<none>", false},
      // A configured list reflects a listed origin with credentials.
      {{"https://app.example"},
       "GET",
       "/v1/ping",
       "https://app.example",
       "https://app.example",
       "true",
       false},
      {{"https://app.example"}, "OPTIONS", "/x", "https://evil.example", "<none>", "<none>", true},
      {{"https://app.example"},
       "GET",
       "/v1/ping",
       "HTTPS://APP.EXAMPLE",
       "<none>",
       "<none>",
       false},
      // A configured wildcard answers "*", never with credentials.
      {{"*"}, "GET", "/v1/ping", "", "*", "<none>", false},
      {{"*", "https://app.example"},
       "GET",
       "/v1/ping",
       "https://app.example",
       "https://app.example",
       "true",
       false},
  };
  for (const auto& c : cases) {
    CORSPolicy p(c.origins);
    // The last argument is the requested header list; a name in it that is not in the default set
    // would be put before kDefaultList and break the comparison below.
    auto o = p.Evaluate(c.method, c.path, c.origin, "");
    EXPECT_EQ(Header(o, "Access-Control-Allow-Origin"), c.allow_origin) << c.path << c.origin;
    EXPECT_EQ(Header(o, "Access-Control-Allow-Credentials"), c.credentials) << c.path;
    EXPECT_EQ(o.preflight, c.preflight);
    // Under a list the answer depends on the origin, allowed or not.
    EXPECT_EQ(Header(o, "Vary"), c.origins.empty() ? "<none>" : "Origin") << c.path << c.origin;
    if (c.allow_origin != "<none>") {
      EXPECT_EQ(Header(o, "Access-Control-Allow-Methods"), "POST, OPTIONS, GET, PUT");
      EXPECT_EQ(Header(o, "Access-Control-Max-Age"), "7200");
      EXPECT_EQ(Header(o, "Access-Control-Allow-Headers"), kDefaultList);
    }
  }
}

}  // namespace
}  // namespace qv::web
