/*
 * Checks that the version text lets the installer tell the editions apart and that labels are
 * padded.
 */
#include "cmds/version_text.h"

#include "gtest/gtest.h"
#include "re2/re2.h"

namespace qv::cmds {
namespace {

// The installer reads the edition with these two patterns.
TEST(VersionText, EditionLineAsTheInstallerReadsIt) {
  struct Case {
    std::string tag;
    bool lite, sordane;
  } cases[] = {{"", false, false}, {"lite", true, false}, {"sordane", false, true}};
  for (const Case& c : cases) {
    const std::string out = VersionText({.version = "1.92.0", .build_tag = c.tag});
    SCOPED_TRACE(out);
    // For the empty tag the line ends in "standard", so neither pattern may match.
    EXPECT_EQ(RE2::PartialMatch(out, R"(Build Tag:\s*lite)"), c.lite);
    EXPECT_EQ(RE2::PartialMatch(out, R"(Build Tag:\s*sordane)"), c.sordane);
    EXPECT_NE(out.find("   Version: 1.92.0\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace qv::cmds
