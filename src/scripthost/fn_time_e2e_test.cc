// A script that uses every time built-in, compiled by the default registry
// and run by PlScript, which moves the int "time" into the point's time.

#include <string>

#include "gtest/gtest.h"
#include "scripthost/fn_time_test_util.h"
#include "scripthost/plscript.h"

namespace qv::scripthost::timefn {
namespace {

using scripthost::testing::TimeTest;

class TimeScript : public TimeTest {};

TEST_F(TimeScript, EveryBuiltinThroughPlScriptRun) {
  const std::string text = R"(
default_time(time)
default_time_with_fmt(logged, "2006-01-02 15:04:05", "UTC")
parse_date(built, "2021", "May", "12", "10", "10", "34", zone="Asia/Shanghai")
datetime(shown, "s", "RFC3339")
now = timestamp("s")
late = now * 1000000000 - 3 * 3600 * 1000000000 + 180 * 1000000000
adjust_timezone(late)
duration_precision(cost, "ms", "ns")
parse_duration(wait)
)";
  Scripts s = NewScripts({{"t.p", text}}, {WithCat(point::Category::kLogging)});
  ASSERT_TRUE(s.errors.empty()) << s.errors.begin()->second.Error();
  auto pt = NewPlPoint(point::Category::kLogging, "nginx", {},
                       {{"time", "27/Feb/2021:14:14:20 +0800"},
                        {"logged", "2021-05-27 06:54:14"},
                        {"shown", int64_t{1614406460}},
                        {"cost", int64_t{12}},
                        {"wait", "1m30s"}},
                       absl::FromUnixNanos(1));
  ASSERT_TRUE(s.scripts.at("t.p")->Run(pt.get()).ok());
  EXPECT_EQ(absl::ToUnixNanos(pt->PtTime()), 1614406460000000000);
  EXPECT_FALSE(pt->Get("time").ok());
  auto key = [&](const std::string& k) { return testing::ValText(*pt->Get(k)); };
  EXPECT_EQ(key("logged"), "int:1622098454000000000");
  EXPECT_EQ(key("built"), "int:1620785434000000000");
  EXPECT_EQ(key("shown"), "str:2021-02-27T14:14:20+08:00");
  // The clock stands at 03:10:00Z: 00:13:00Z moves to 03:13:00Z, beyond the two minutes
  // of tolerance, so it lands an hour earlier.
  EXPECT_EQ(key("late"), "int:1678241580000000000");
  EXPECT_EQ(key("cost"), "int:12000000");
  EXPECT_EQ(key("wait"), "int:90000000000");
}

}  // namespace
}  // namespace qv::scripthost::timefn
