/*
 * Compares the embedded zone copy with the files under /usr/share/zoneinfo and checks that names
 * which are not zones are absent from it. The comparison expects the host to carry the same zone
 * files the copy was made from.
 */
#include "gotime/zone_db.h"

#include <fstream>
#include <sstream>

#include "gtest/gtest.h"

namespace qv::gotime {
namespace {

// Returns an empty string when the file cannot be opened, which the caller takes as having nothing
// to compare.
std::string HostFile(const std::string& name) {
  std::ifstream in("/usr/share/zoneinfo/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The copy holds the build host's files byte for byte, links included.
TEST(ZoneDb, HoldsTheHostsZoneFiles) {
  for (const char* name : {"Asia/Shanghai", "America/New_York", "PRC", "US/Eastern", "UTC",
                           "Etc/GMT+8", "Europe/London"}) {
    SCOPED_TRACE(name);
    const std::string host = HostFile(name);
    // Skipping leaves the whole test, not just this name, so the remaining names and the version
    // check do not run either.
    if (host.empty()) GTEST_SKIP() << "no host zone files to compare with";
    std::optional<std::string_view> copy = EmbeddedZone(name);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(*copy, host);
  }
  EXPECT_FALSE(EmbeddedZoneVersion().empty());
}

TEST(ZoneDb, OnlyZoneNamesAreInIt) {
  for (const char* name : {"No/Such_Zone", "", "posix/Asia/Shanghai", "localtime", "zone.tab",
                           "tzdata.zi", "../etc/passwd"}) {
    EXPECT_FALSE(HasEmbeddedZone(name)) << name;
    EXPECT_FALSE(EmbeddedZone(name).has_value()) << name;
  }
}

}  // namespace
}  // namespace qv::gotime
