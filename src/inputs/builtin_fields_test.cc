/*
 * Checks the built-in field tables through the public interface alone: how many names each table
 * yields, where the names derived from a summary stand, and that Append respects entries already
 * in the map.
 */
#include "inputs/builtin_fields.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv::inputs {
namespace {

TEST(BuiltinFieldsTest, OptionalFieldsKeysCounts) {
  struct Case {
    const char* name;
    // A reference, since IFieldsMap is abstract and cannot be held by value.
    const IFieldsMap& map;
    size_t want;
  };
  const Case cases[] = {
      {"runtime mem", RuntimeMemStatsFieldsDoc(), 23}, {"runtime base", RuntimeBaseStatsFieldsDoc(), 7},
      {"process", ProcessStatsFieldsDoc(), 7},         {"promhttp", PromHTTPStatsFieldsDoc(), 2},
      {"grpc", GRPCStatsFieldsDoc(), 4},
  };
  for (const Case& c : cases) EXPECT_EQ(c.map.OptionalFieldsKeys().size(), c.want) << c.name;
}

TEST(BuiltinFieldsTest, SummaryNamesFollowTheirOwnName) {
  auto keys = RuntimeBaseStatsFieldsDoc().OptionalFieldsKeys();
  auto it = std::find(keys.begin(), keys.end(), "go_gc_duration_seconds");
  // Three names must fit from here on, as the next lines read the two after the first.
  ASSERT_LE(it + 3, keys.end());
  EXPECT_EQ(*(it + 1), "go_gc_duration_seconds_count");
  EXPECT_EQ(*(it + 2), "go_gc_duration_seconds_sum");
  auto grpc = GRPCStatsFieldsDoc().OptionalFieldsKeys();
  EXPECT_EQ(std::count(grpc.begin(), grpc.end(), "grpc_server_started_total"), 1);
}

TEST(BuiltinFieldsTest, AppendNeverOverridesTheCallersEntry) {
  FieldsDoc fields;
  RuntimeBaseStatsFieldsDoc().Append(fields);
  // Five rows, though the same table yields seven names: Append adds no entry for _count or _sum.
  EXPECT_EQ(fields.size(), 5u);
  RuntimeBaseStatsFieldsDoc().Append(fields);
  EXPECT_EQ(fields.size(), 5u);

  auto mine = std::make_shared<const FieldInfo>(FieldInfo{"gauge", "int", "-", "mine"});
  FieldsDoc own{{"go_goroutines", mine}};
  RuntimeBaseStatsFieldsDoc().Append(own);
  // One entry was there before, so only four are added.
  EXPECT_EQ(own.size(), 5u);
  // Compares the pointers, so an equal but replaced record would fail too.
  EXPECT_EQ(own.at("go_goroutines"), mine);
  // Built-in entries are shared, not copied.
  EXPECT_EQ(own.at("go_threads"), fields.at("go_threads"));
  EXPECT_EQ(own.at("go_threads")->Unit, "count");
  EXPECT_EQ(own.at("go_threads")->DataType, "float");
}

}  // namespace
}  // namespace qv::inputs
