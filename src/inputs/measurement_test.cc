/*
 * Compares the rendered Markdown with exact strings, and checks the category and language names
 * and the tags of the up point. The last test changes the process-wide election tags, so it clears
 * them at both ends.
 */
#include "inputs/measurement.h"

#include <gtest/gtest.h>

#include "base/global_tags.h"
#include "base/rtpanic.h"

namespace qv::inputs {
namespace {

// Must match the header in MarkdownTable byte for byte, including the leading newline; a record
// without tags and fields renders as exactly this.
constexpr const char* kHeader = "\n| Tags & Fields| Description |\n| ----   |:----        |";

// The arguments follow the member order of FieldInfo, which is filled by position; Disabled keeps
// its default of false.
FieldRef F(std::string type, std::string data_type, std::string unit, std::string desc,
           std::vector<std::string> by = {}) {
  return std::make_shared<const FieldInfo>(
      FieldInfo{std::move(type), std::move(data_type), std::move(unit), std::move(desc), by});
}
TagRef T(std::string desc) { return std::make_shared<const TagInfo>(TagInfo{std::move(desc)}); }

TEST(MarkdownTableTest, Goldens) {
  struct Case {
    const char* name;
    MeasurementInfo info;
    std::string want;
  };
  // The inputs are given out of order on purpose of the check: "host", "cpu" must come out as
  // "cpu, host". An empty unit prints as N/A but "-" prints as itself, and a name in both maps
  // gets two rows, the tag first.
  const Case cases[] = {
      {"empty", {}, kHeader},
      {"tags sort by bytes and come first",
       {.Fields = {{"a_field", F("", "int", "", "")}},
        .Tags = {{"app", T("the app")}, {"Zone", T("the zone")}}},
       std::string(kHeader) + "\n|**Zone**<br>(`tag`)|the zone|\n|**app**<br>(`tag`)|the app|" +
           "\n|**a_field**|<br>*Type: int*<br>*Unit: N/A*|"},
      {"type, unit and tagged by",
       {.Fields = {{"load", F("gauge", "float", "-", "Load.", {"host", "cpu"})},
                   {"used", F("count", "int", "digital,B", "Used.")}}},
       std::string(kHeader) +
           "\n|**load**|Load.<br>*Type: float &#124; (gauge)*<br>*Unit: -*<br>*Tagged by: cpu, "
           "host*|\n|**used**|Used.<br>*Type: int &#124; (count)*<br>*Unit: digital,B*|"},
      {"a name in both maps",
       {.Fields = {{"x", F("", "int", "-", "")}}, .Tags = {{"x", T("")}}},
       std::string(kHeader) + "\n|**x**<br>(`tag`)||\n|**x**|<br>*Type: int*<br>*Unit: -*|"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.info.MarkdownTable(), c.want) << c.name;
}

TEST(MarkdownTableTest, CollectorRecord) {
  // The record outlives the temporary measurement, because Info builds a new one and returns
  // shared ownership.
  auto info = UpMeasurement{}.Info();
  EXPECT_EQ(info->MarkdownTable(),
            std::string(kHeader) +
                "\n|**instance**<br>(`tag`)|Server addr of the instance|"
                "\n|**job**<br>(`tag`)|Server name of the instance|"
                "\n|**up**|<br>*Type: int &#124; (gauge)*<br>*Unit: -*|");
  EXPECT_EQ(info->Name, "collector");
  EXPECT_EQ(info->Type(), "metric");
  EXPECT_TRUE(info->MetaDuplicated);
  EXPECT_FALSE(info->ExportSkip);
}

TEST(MeasurementInfoTest, TypeAndLanguages) {
  // No category has the value 99, so the fallback name is expected.
  EXPECT_EQ(MeasurementInfo{.Cat = static_cast<point::Category>(99)}.Type(), "unknown");
  EXPECT_EQ(MeasurementInfo{.Cat = point::Category::kLogging}.Type(), "logging");
  EXPECT_EQ(String(I18nZh), "zh");
  EXPECT_EQ(String(I18nEn), "en");
  EXPECT_THROW(String(static_cast<I18n>(7)), base::Panic);
  EXPECT_EQ(EmptyMeasurement{}.Info(), nullptr);
}

TEST(UpMeasurementTest, PointTakesElectionTagsOnlyWhenAsked) {
  // Tags left by an earlier test would raise the counts below.
  base::ClearGlobalElectionTags();
  UpMeasurement up;
  up.Name = "collector";
  up.Tags = {{"job", "node"}, {"instance", "10.0.0.1:9100"}};
  up.Fields = {{"up", point::PlainValue(int64_t{1})}};
  for (bool election : {false, true}) {
    up.Election = election;
    auto p = up.Point();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Name(), "collector");
    // With no global election tags, job and instance are the two tags whether the flag is set or
    // not.
    EXPECT_EQ(p->Tags().Len(), 2u) << election;  // no election tags set yet
  }
  base::SetGlobalElectionTags("cluster", "c1");
  // A global tag now exists, but with the flag off the count must stay at two; with it on,
  // "cluster" makes three.
  up.Election = false;
  EXPECT_EQ(up.Point()->Tags().Len(), 2u);
  up.Election = true;
  EXPECT_EQ(up.Point()->Tags().Len(), 3u);
  base::ClearGlobalElectionTags();
}

}  // namespace
}  // namespace qv::inputs
