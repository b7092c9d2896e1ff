#include "point/point_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "absl/strings/str_cat.h"
#include "point/new_kv.h"
#include "point/point.h"

namespace qv::point {
namespace {

// Points made from shared blocks behave as points of their own: each keeps
// its name, list and time, an edit of one shows in no other, and a point kept
// past its blocks and the rest of its batch still reads what it was made of
// (the sanitizer build sees any record freed under it).
TEST(PointBlocks, PointsStayApartAndOutliveTheirBatch) {
  for (size_t expected : {size_t{0}, size_t{1}, size_t{200}}) {
    SCOPED_TRACE(absl::StrCat("expected ", expected));
    PointRef kept;
    {
      PointBlocks blocks(expected);
      std::vector<PointRef> pts;
      for (int i = 0; i < 200; ++i) {
        FieldRecords records = blocks.Fields(2, 1);
        records.kvs[0]->key = "a";
        records.kvs[0]->val = NewVal(int64_t{i});
        records.kvs[1]->key = "b";
        records.kvs[1]->val = NewVal(absl::StrCat("value of ", i, " long enough for the heap"));
        SetTagAfterSortedFields(records.kvs, 2, records.TagRecord(0), "host", absl::StrCat("h", i));
        Cfg cfg;
        cfg.timestamp = i;
        pts.push_back(blocks.NewPoint(absl::StrCat("m", i), std::move(records.kvs), cfg));
      }
      pts[3]->SetName("renamed");
      pts[3]->KVs().Del("host");
      for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        const Point& p = *pts[i];
        EXPECT_EQ(p.Name(), i == 3 ? "renamed" : absl::StrCat("m", i));
        EXPECT_EQ(p.UnixNano(), i);
        EXPECT_EQ(p.GetI("a"), i);
        EXPECT_EQ(p.GetS("b"), absl::StrCat("value of ", i, " long enough for the heap"));
        EXPECT_EQ(p.GetTag("host"), i == 3 ? "" : absl::StrCat("h", i));
        EXPECT_TRUE(p.HasFlag(FlagChecked));
      }
      kept = pts[130];
    }
    EXPECT_EQ(kept->Name(), "m130");
    EXPECT_EQ(kept->GetS("b"), "value of 130 long enough for the heap");
    EXPECT_EQ(kept->LineProto(), "m130,host=h130 a=130i,b=\"value of 130 long enough for the heap\" 130");
  }
}

// The list of a point's records after its tags are set all at once, as
// after setting them one by one: generated fields (sorted, no key twice) and
// tags in and out of order, with repeated keys and keys the fields hold.
TEST(PointBlocks, TagsSetAtOnceAsOneByOne) {
  std::mt19937 rng(11);
  const std::vector<std::string> keys = {"", "a", "ab", "b", "ba", "host", "hz", "z"};
  const std::vector<std::string> values = {"v0", "v1", "v2", "v3"};
  auto list = [](const KVs& kvs) {
    std::string out;
    for (const auto& f : kvs) absl::StrAppend(&out, f->is_tag, f->key, "=", ValString(f->val), ";");
    return out;
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> fields;
    for (const auto& k : keys) {
      if (rng() % 3 == 0) fields.push_back(k);
    }
    std::vector<TagView> tags;
    const size_t count = rng() % (values.size() + 1);
    for (size_t t = 0; t < count; ++t) tags.emplace_back(keys[rng() % keys.size()], values[t]);
    if (rng() % 2 == 0) {
      std::sort(tags.begin(), tags.end());
      tags.erase(std::unique(tags.begin(), tags.end(),
                             [](const TagView& a, const TagView& b) { return a.first == b.first; }),
                 tags.end());
    }
    // Blocks of their own: a list lives until its blocks' next Fields.
    PointBlocks blocks_at_once, blocks_one_by_one;
    FieldRecords at_once = blocks_at_once.Fields(fields.size(), tags.size());
    FieldRecords one_by_one = blocks_one_by_one.Fields(fields.size(), tags.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      for (FieldRecords* r : {&at_once, &one_by_one}) {
        r->kvs[i]->key = fields[i];
        r->kvs[i]->val = NewVal(int64_t{static_cast<int64_t>(i)});
      }
    }
    SetTagsAfterSortedFields(at_once, tags);
    for (size_t t = 0; t < tags.size(); ++t) {
      SetTagAfterSortedFields(one_by_one.kvs, fields.size(), one_by_one.TagRecord(t), tags[t].first,
                              tags[t].second);
    }
    ASSERT_EQ(list(at_once.kvs), list(one_by_one.kvs)) << round;
  }
}

}  // namespace
}  // namespace qv::point
