/*
 * Exercises zone loading by comparing UTC offsets at one summer instant, then checks that a list
 * of bad names is refused with the exact error text. The local zone is shared by the whole
 * process, so the test that changes it puts the earlier one back.
 */
#include "gotime/time_zone.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::gotime {
namespace {

TEST(LoadZone, NamesAndTheLocalZone) {
  // A July instant makes daylight time visible: Los Angeles is at -7 hours instead of -8, and
  // London at +1 instead of 0.
  const absl::Time summer = absl::FromUnixSeconds(1626375600);  // 2021-07-15T19:00Z
  EXPECT_EQ(LoadZone("")->At(summer).offset, 0);
  EXPECT_EQ(LoadZone("UTC")->At(summer).offset, 0);
  EXPECT_EQ(LoadZone("Asia/Shanghai")->At(summer).offset, 8 * 3600);
  EXPECT_EQ(LoadZone("America/Los_Angeles")->At(summer).offset, -7 * 3600);
  // Etc names carry the POSIX sign, so "GMT+8" lies eight hours behind UTC.
  EXPECT_EQ(LoadZone("Etc/GMT+8")->At(summer).offset, -8 * 3600);

  const absl::TimeZone before = LocalZone();
  SetLocalZone(*LoadZone("Asia/Tokyo"));
  EXPECT_EQ(LoadZone("Local")->At(summer).offset, 9 * 3600);
  SetLocalZone(*LoadZone("Europe/London"));
  EXPECT_EQ(LoadZone("Local")->At(summer).offset, 3600);
  SetLocalZone(before);
}

TEST(LoadZone, RefusesUnknownAndUnsafeNames) {
  const std::string long_name(1 << 20, 'A');
  const std::string_view bad[] = {
      "CST",          "+8",          "Mars/Olympus", "local",    "localtime", "/etc/passwd",
      "../zoneinfo",  "Asia/../UTC", "Asia//Tokyo",  "file:UTC", "Asia",      "Fixed/UTC+08:00:00",
      "Asia/Tokyo\n", long_name,
  };
  for (std::string_view name : bad) {
    auto z = LoadZone(name);
    ASSERT_FALSE(z.ok()) << name;
    EXPECT_EQ(z.status().message(), "unknown time zone " + std::string(name));
  }
}

}  // namespace
}  // namespace qv::gotime
