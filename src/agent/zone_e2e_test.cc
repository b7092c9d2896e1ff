// The built agent on a host without zone files: with TZDIR an empty folder,
// scripts that format and build times in named zones get what they get with
// the host's files, across a daylight-saving change.
#include <cstdlib>

#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "agent/e2e_fixture.h"

namespace qv::agent {
namespace {

using testing::AgentProcess;
using testing::Eventually;
using testing::GatewayPoints;

// America/New_York, 10 March 2024: 07:00:00Z is when 02:00 EST became 03:00 EDT.
constexpr int64_t kDSTStart = 1710054000;

// datetime turns the seconds in a field into text in the named zone, and parse_date stores a time
// in nanoseconds. ny_gap asks for 02:30 on the day when New York's clocks jump from 02:00 to
// 03:00, a time that does not exist there.
constexpr char kScript[] =
    "datetime(shanghai, \"s\", \"%Y-%m-%d %H:%M:%S\", \"Asia/Shanghai\")\n"
    "datetime(ny_before, \"s\", \"%Y-%m-%d %H:%M:%S\", \"America/New_York\")\n"
    "datetime(ny_after, \"s\", \"%Y-%m-%d %H:%M:%S\", \"America/New_York\")\n"
    "parse_date(built, \"2021\", \"May\", \"12\", \"10\", \"10\", \"34\", zone=\"Asia/Shanghai\")\n"
    "parse_date(ny_gap, \"2024\", \"Mar\", \"10\", \"02\", \"30\", \"00\", "
    "zone=\"America/New_York\")\n"
    "parse_date(ny_edt, \"2024\", \"Mar\", \"10\", \"03\", \"00\", \"00\", "
    "zone=\"America/New_York\")\n";

// The script's fields on the one point the gateway received, as text.
std::map<std::string, std::string> RunScript(const char* tzdir) {
  base::TestTempDir dir;
  net::testing::StandInServer gw;
  std::filesystem::create_directories(dir.path() / "pipeline/logging");
  std::ofstream(dir.At("pipeline/logging/tz.p")) << kScript;
  // The agent gets its environment at Start, so TZDIR is settled before it and removed after it,
  // leaving nothing for the next run. With null it is unset, so a value from the caller's shell
  // cannot redirect the host run.
  if (tzdir != nullptr) {
    ::setenv("TZDIR", tzdir, 1);
  } else {
    ::unsetenv("TZDIR");
  }
  AgentProcess agent(dir);
  agent.WriteConf(gw.URL());
  agent.Start();
  ::unsetenv("TZDIR");
  std::map<std::string, std::string> out;
  const int64_t now = absl::ToUnixNanos(absl::Now());
  // The two New York values are one second apart, on either side of the change: 01:59:59 is
  // followed by 03:00:00.
  auto r = agent.Post("/v1/write/logging",
                      absl::StrFormat("tz shanghai=1700000000i,ny_before=%di,ny_after=%di,"
                                      "built=\"\",ny_gap=\"\",ny_edt=\"\" %d\n",
                                      kDSTStart - 1, kDSTStart, now),
                      "");
  EXPECT_TRUE(r.ok() && r->status_code == 200);
  EXPECT_TRUE(Eventually([&] { return !GatewayPoints(gw, "/v1/write/logging").empty(); }))
      << agent.Log();
  auto pts = GatewayPoints(gw, "/v1/write/logging");
  // With another number of points the map stays empty, and the caller's lookups or comparison
  // fail.
  if (pts.size() == 1) {
    for (const char* key : {"shanghai", "ny_before", "ny_after", "built", "ny_gap", "ny_edt"}) {
      // Formatted times are strings and parsed ones integers; both are kept as text so that one
      // map holds them.
      if (auto s = pts[0]->GetS(key)) {
        out[key] = *s;
      } else if (auto i = pts[0]->GetI(key)) {
        out[key] = absl::StrCat(*i);
      }
    }
  }
  EXPECT_EQ(agent.Log().find("unknown time zone"), std::string::npos) << agent.Log();
  EXPECT_EQ(agent.Stop(), 0);
  return out;
}

TEST(ZoneE2E, WithoutHostZoneFilesTimesMatchTheHostsFiles) {
  if (!std::filesystem::exists("/usr/share/zoneinfo/America/New_York")) {
    GTEST_SKIP() << "no host zone files to compare with";
  }
  const std::map<std::string, std::string> host = RunScript(nullptr);
  // 1700000000 is 22:13:20 UTC on 14 November, and Shanghai is eight hours ahead.
  EXPECT_EQ(host.at("shanghai"), "2023-11-15 06:13:20");
  EXPECT_EQ(host.at("ny_before"), "2024-03-10 01:59:59");
  EXPECT_EQ(host.at("ny_after"), "2024-03-10 03:00:00");
  EXPECT_EQ(host.at("built"), "1620785434000000000");
  // 03:00 EDT is 07:00 UTC, the moment of the change itself.
  EXPECT_EQ(host.at("ny_edt"), absl::StrCat(kDSTStart * 1000000000));
  // No value is fixed for the missing hour; the comparison of the two runs below covers it.
  EXPECT_TRUE(host.contains("ny_gap"));

  base::TestTempDir empty;
  // Comparing whole maps also catches a field that only one run has.
  EXPECT_EQ(RunScript(empty.path().c_str()), host);
}

}  // namespace
}  // namespace qv::agent
