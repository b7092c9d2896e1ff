#include "point/point_blocks.h"

#include <gtest/gtest.h>

#include "absl/strings/str_cat.h"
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

}  // namespace
}  // namespace qv::point
