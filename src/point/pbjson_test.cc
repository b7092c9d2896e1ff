#include "point/pbjson.h"

#include <gtest/gtest.h>

#include "point/new_kv.h"

namespace qv::point {
namespace {

// Members under their field names ("message" alone renamed) and in
// declaration order: a field's value member follows its key, whatever the
// wire order.
TEST(PBJson, MemberNamesAndOrder) {
  auto tag = std::make_shared<Field>();
  tag->key = "t";
  tag->is_tag = true;
  tag->val = std::string("v");
  auto field = std::make_shared<Field>();
  field->key = "f";
  field->unit = "ms";
  field->type = MetricType::GAUGE;
  field->description = "d";
  field->val = int64_t{1};
  auto empty = std::make_shared<Field>();
  empty->key = "e";
  empty->val = std::string();
  PBPoint pt;
  pt.name = "m";
  pt.fields = KVs({tag, nullptr, field, empty});
  pt.time = 5;
  pt.warns.push_back(Warn{{}, "w", "careful"});
  const std::string want =
      R"({"name":"m","fields":[{"key":"t","s":"v","is_tag":true},)"
      R"({"key":"f","i":"1","type":"GAUGE","unit":"ms","description":"d"},{"key":"e","s":""}],)"
      R"("time":"5","warns":[{"type":"w","message":"careful"}]})";
  absl::StatusOr<std::string> json = PBPointToJson(pt, false);
  ASSERT_TRUE(json.ok()) << json.status();
  EXPECT_EQ(*json, want);

  PBPoint back;
  ASSERT_TRUE(PBPointFromJson(*json, &back).ok());
  pt.fields = KVs({tag, field, empty});  // the null entry is not written
  EXPECT_TRUE(back.Equal(pt)) << back.String();
  // The JSON name of the flag reads too.
  ASSERT_TRUE(
      PBPointFromJson(R"({"name":"m","fields":[{"key":"t","s":"v","isTag":true}]})", &back).ok());
  EXPECT_TRUE(back.fields[0]->is_tag);

  EXPECT_EQ(*PBPointToJson(PBPoint{}, false), "{}");
  PBPoint only_fields;
  only_fields.fields = KVs({tag});
  EXPECT_EQ(*PBPointToJson(only_fields, false),
            R"({"fields":[{"key":"t","s":"v","is_tag":true}]})");
}

}  // namespace
}  // namespace qv::point
