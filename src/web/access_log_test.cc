/*
 * Compares whole log lines byte for byte, so a change in padding or separators fails here, then
 * runs small tables over the IP and token helpers. Times are built and printed in UTC, which keeps
 * the result independent of the host's zone.
 */
#include "web/access_log.h"

#include "gtest/gtest.h"
#include "web/url_token_mask.h"

namespace qv::web {
namespace {

TEST(AccessLogTest, LineLayout) {
  AccessLogEntry e;
  e.end = absl::FromCivil(absl::CivilSecond(2024, 5, 1, 2, 20, 30), absl::UTCTimeZone());
  e.status = 200;
  e.latency = absl::Microseconds(12500);
  e.client_ip = "127.0.0.1";
  e.method = "GET";
  e.path = "/v1/ping";
  EXPECT_EQ(
      RouterLogFormatter(e, absl::UTCTimeZone()),
      "[HTTP] 2024/05/01 - 02:20:30 | 200 |   12.5ms |       127.0.0.1 | GET     \"/v1/ping\"\n");

  e.latency = absl::Nanoseconds(1500);  // "1.5µs": µ counts as one column
  // A list is not a single address, yet it still replaces the valid client_ip, so the column shows
  // "<nil>" padded to 15.
  e.x_forwarded_for = "1.2.3.4, 5.6.7.8";
  e.errors = "boom";
  EXPECT_EQ(RouterLogFormatter(e, absl::UTCTimeZone()),
            "[HTTP] 2024/05/01 - 02:20:30 | 200 |    1.5µs |           <nil> | GET     "
            "\"/v1/ping\" -> boom\n");
}

TEST(AccessLogTest, ClientAndMasking) {
  struct Case {
    std::string_view in, want;
  } ips[] = {{"127.0.0.1", "127.0.0.1"}, {"::ffff:10.0.0.1", "10.0.0.1"},
             {"0:0::1", "::1"},          {"1.2.3.4:80", "<nil>"},
             {"host", "<nil>"},          {"", "<nil>"}};
  for (const auto& c : ips) EXPECT_EQ(CanonicalIP(c.in), c.want) << c.in;

  // Both token parameters are masked, even the empty one at the end, while "tokens" below is a
  // different name and stays.
  EXPECT_EQ(MaskURLToken("/restart?token=tkn_secret&x=1&token=", TokenMask::kHideAll),
            "/restart?token=xxxxxx&x=1&token=xxxxxx");
  EXPECT_EQ(MaskURLToken("/restart?tokens=a", TokenMask::kHideAll), "/restart?tokens=a");
  EXPECT_EQ(MaskURLToken("/v1/ping", TokenMask::kHideAll), "/v1/ping");
}

}  // namespace
}  // namespace qv::web
