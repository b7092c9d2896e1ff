/*
 * Checks the splitter on three header constants: one in full, one by its column count and one by
 * its last column.
 */
#include "web/monitor_headers.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace qv::web {
namespace {

TEST(MonitorHeaders, SplitOnBars) {
  EXPECT_EQ(MonitorColumns(kMonitorInputs),
            (std::vector<std::string>{"Input", "Count", "Crashed"}));
  EXPECT_EQ(MonitorColumns(kMonitorInputFeeds).size(), 9u);
  EXPECT_EQ(MonitorColumns(kMonitorUploads).back(), "Bytes(ok/total/gz)");
}

}  // namespace
}  // namespace qv::web
