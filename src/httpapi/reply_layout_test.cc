// The plain layout against Beast's own serializer, on the replies it covers,
// and the replies it leaves to Beast.
#include "httpapi/reply_layout.h"

#include <boost/beast/http.hpp>

#include "gtest/gtest.h"

namespace qv::httpapi {
namespace reply_layout_test {
namespace {

namespace http = boost::beast::http;

// What the server wrote before the plain layout: Beast's response, prepared,
// then closed when the server stops.
std::string BeastHeader(int status, const HeaderList& headers, const std::string& body, bool keep,
                        bool stopping) {
  // The calls below follow the order the layout has to reproduce. keep_alive(keep) comes before
  // prepare_payload(), so a Connection field lands ahead of Content-Length; a later
  // keep_alive(false) puts it behind.
  http::response<http::string_body> res;
  res.version(11);
  res.result(static_cast<unsigned>(status));
  for (const auto& [k, v] : headers) res.insert(k, v);
  res.body() = body;
  res.keep_alive(keep);
  res.prepare_payload();
  if (stopping) res.keep_alive(false);
  http::serializer<false, http::string_body> sr{res};
  // With split on, the serializer hands out the header on its own and not joined with the first
  // body bytes, so the loop can stop at the end of the header.
  sr.split(true);
  std::string out;
  boost::beast::error_code ec;
  while (!ec && !sr.is_header_done()) {
    sr.next(ec, [&](boost::beast::error_code&, const auto& buffers) {
      for (auto b : boost::beast::buffers_range_ref(buffers)) {
        out.append(static_cast<const char*>(b.data()), b.size());
      }
      // Without consume() the serializer would offer the same buffers again and the header would
      // never be done.
      sr.consume(boost::beast::buffer_bytes(buffers));
    });
  }
  return out;
}

// One reply and whether the plain layout is expected to cover it. The name appears only in failure
// traces.
struct Case {
  const char* name;
  int status;
  HeaderList headers;
  std::string body;
  bool covered;
};

TEST(ReplyLayout, MatchesBeastWhereItCoversAndLeavesTheRestToIt) {
  // Longer than a field record can hold: with the two extra bytes, the longest value that fits is
  // 65533.
  const std::string big(70000, 'x');
  const Case cases[] = {
      {"ping", 200,
       {{"X-Quorvel", "1.92.0/vm"},
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Type", "application/json"}},
       "{\"content\":{}}",
       true},
      {"no fields, empty body", 200, {}, "", true},
      {"server error", 500, {}, "", true},
      {"values trimmed of spaces and tabs", 404, {{"A", " \t x y \t"}, {"B", "   "}}, "nf", true},
      {"unknown status", 299, {{"X", "1"}}, "b", true},
      {"status 0", 0, {}, "", true},
      {"no content, no body", 204, {{"Vary", "Origin"}}, "", true},
      {"not modified, no body", 304, {}, "", true},
      {"unknown 1xx takes a body", 150, {}, "b", true},
      {"name case kept", 200, {{"x-lower", "v"}, {"X-UPPER", "V"}}, "", true},
      {"no content with a body", 204, {}, "b", false},
      {"continue with a body", 100, {}, "b", false},
      {"not modified with a body", 304, {}, "b", false},
      {"connection set by a handler", 200, {{"connection", "keep-alive"}}, "", false},
      {"length set by a handler", 200, {{"Content-Length", "3"}}, "abc", false},
      {"coding set by a handler", 200, {{"Transfer-Encoding", "chunked"}}, "", false},
      {"a name twice", 200, {{"Set-Cookie", "a"}, {"X", "1"}, {"set-cookie", "b"}}, "", false},
      {"a value too long for a field", 200, {{"X", big}}, "", false},
      {"status over 999", 1000, {}, "", false},
      {"negative status", -1, {}, "", false},
  };
  // Every case checks the coverage answer. A covered one is then compared byte for byte under the
  // four combinations of keep and stopping, since these decide whether and where the Connection
  // field appears.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(PlainLayoutCovers(c.status, c.headers, c.body.size()), c.covered);
    // Replies that are not covered stop here, because LayOutPlainHeader requires a covered one and
    // Beast may throw on them.
    if (!c.covered) continue;
    for (bool keep : {true, false}) {
      for (bool stopping : {false, true}) {
        // Starts non-empty so that a layout that appended to the string, and did not replace its
        // content, would fail the comparison.
        std::string plain = "left over";
        LayOutPlainHeader(c.status, c.headers, c.body.size(), keep, stopping, &plain);
        EXPECT_EQ(plain, BeastHeader(c.status, c.headers, c.body, keep, stopping))
            << "keep " << keep << " stopping " << stopping;
      }
    }
  }
}

}  // namespace
}  // namespace reply_layout_test
}  // namespace qv::httpapi
