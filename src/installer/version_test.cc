/*
 * Checks version parsing, its exact error texts, ordering and the printed form with tables of
 * literal versions. The parsing and ordering tests go through Parsed, which expects success; the
 * malformed ones call Parse directly to read the error.
 */
#include "installer/version.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace qv::installer {
namespace {

// A parse failure is recorded but doesn't stop the test, so the caller still gets the partly
// filled value.
VerInfo Parsed(const std::string& text) {
  VerInfo v;
  v.VersionString = text;
  absl::Status s = v.Parse();
  EXPECT_TRUE(s.ok()) << text << ": " << s;
  return v;
}

TEST(VerInfoTest, ParsesTheVersionGrammar) {
  struct Case {
    std::string text;
    uint64_t major, minor, min;
    std::string rc;
    uint64_t build;
    std::string commit, tag;
    bool stable;
  };
  // Edge cases include text that isn't an rc ("beta", "x"), which is dropped, a second "_" that
  // ends the tag at "a", leading zeros, the inclusive limit of 1024, and a major too large for 32
  // bits.
  const std::vector<Case> cases = {
      {"1.92.0", 1, 92, 0, "", 0, "", "", true},
      {"1.93.0", 1, 93, 0, "", 0, "", "", false},
      {"v1.2.3", 1, 2, 3, "", 0, "", "", true},
      {"1.2.3-beta", 1, 2, 3, "", 0, "", "", true},
      {"1.2.3-rc1", 1, 2, 3, "rc1", 0, "", "", true},
      {"1.2.3-45-gabcdef", 1, 2, 3, "", 45, "gabcdef", "", true},
      {"1.2.3-rc1-45-gabcdef_test", 1, 2, 3, "rc1", 45, "gabcdef", "test", true},
      {"1.2.3-x-45-g1_a_b", 1, 2, 3, "", 45, "g1", "a", true},
      {"007.1024.1024", 7, 1024, 1024, "", 0, "", "", true},
      {"99999999999.0.0", 99999999999, 0, 0, "", 0, "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VerInfo v = Parsed(c.text);
    EXPECT_EQ(v.GetMajor(), c.major);
    EXPECT_EQ(v.GetMinor(), c.minor);
    EXPECT_EQ(v.GetMin(), c.min);
    EXPECT_EQ(v.rc(), c.rc);
    EXPECT_EQ(v.build(), c.build);
    EXPECT_EQ(v.Commit, c.commit);
    EXPECT_EQ(v.tag(), c.tag);
    EXPECT_EQ(v.IsStable(), c.stable);
  }
}

TEST(VerInfoTest, RefusesMalformedVersions) {
  // Each text is the full message. A sign or blank inside a number is refused, and 1025 is the
  // first value over the limit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"V1.2.3", "invalid number: V1"},
      {"1.2", "invalid number: 1.2"},
      {"1.2.3.4", "invalid number: 1.2.3.4"},
      {"1.-2.3", "invalid number: 1.-2.3"},
      {"1.+2.3", "invalid number: +2"},
      {"1. 2.3", "invalid number:  2"},
      {"", "invalid number: "},
      {"1.1025.0", "too large minor number: 1025 (should <=1024)"},
      {"1.2.1025", "too large min number: 1025 (should <=1024)"},
      {"1.2.3-x-gabcdef",
       "invalid build number x: strconv.ParseUint: parsing \"x\": invalid syntax"},
      {"1.2.3-rc1-y-gabcdef",
       "invalid build number y: strconv.ParseUint: parsing \"y\": invalid syntax"},
      {"1.2.3-a-b-c-d", "invalid version string 1.2.3-a-b-c-d"},
  };
  for (const auto& [text, error] : cases) {
    VerInfo v;
    v.VersionString = text;
    EXPECT_EQ(v.Parse().message(), error) << text;
  }
}

TEST(VerInfoTest, Orders) {
  struct Case {
    std::string a, b;
    int want;
  };
  // In the third row 1.1023.1024 stays below 2.0.0, because min can't carry into the minor; the
  // last row shows a minor of 1024 that does reach the next major.
  const std::vector<Case> cases = {
      {"1.2.3", "1.3.0", -1},
      {"1.3.0", "1.2.9", 1},
      {"2.0.0", "1.1023.1024", 1},
      {"1.2.3-rc1", "1.2.3", 1},
      {"1.2.3-rc10", "1.2.3-rc9", -1},  // rc texts compare as bytes
      {"1.2.3-rc1-5-g1", "1.2.3-rc1-4-g2", 1},
      {"1.2.3-4-g1", "1.2.3-4-g2", 0},
      {"1.2.3_a", "1.2.3_b", 0},
      {"v1.2.3", "1.2.3", 0},
      {"1.1024.0", "2.0.0", 0},
  };
  for (const Case& c : cases) {
    VerInfo a = Parsed(c.a), b = Parsed(c.b);
    EXPECT_EQ(a.Compare(b), c.want) << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign, which also checks that equal versions give 0 both
    // ways.
    EXPECT_EQ(b.Compare(a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(VerInfoTest, StringNamesVersionAndCommit) {
  VerInfo v = Parsed("1.2.3-45-gabc");
  // The commit shows twice: once inside the unchanged version string and once as the field that
  // Parse filled.
  EXPECT_EQ(v.String(), "quorvel 1.2.3-45-gabc/gabc");
}

}  // namespace
}  // namespace qv::installer
