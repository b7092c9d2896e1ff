/*
 * Checks the step from byte offsets to lines and columns, through PosCache and the free LnCol, and
 * how errors carry and print such places. The two lookups differ on a bad offset: PosCache gives
 * kInvalidLnColPos, LnCol an error status.
 */
#include "script/token.h"

#include "gtest/gtest.h"
#include "script/errchain.h"
#include "script/lncol.h"

namespace qv::script {
namespace {

TEST(PosCacheTest, LineAndColumn) {
  const PosCache c("ab\ncd");
  const struct {
    Pos pos;
    LnColPos want;
  } cases[] = {
      {0, {0, 1, 1}}, {2, {2, 1, 3}},        {3, {3, 2, 1}},
      {5, {5, 2, 3}}, {6, kInvalidLnColPos}, {-1, kInvalidLnColPos},
  };
  for (const auto& k : cases) EXPECT_EQ(c.LnCol(k.pos), k.want) << k.pos;
}

TEST(PosCacheTest, LineStarts) {
  // A trailing newline opens an empty last line at offset 2.
  EXPECT_EQ(PosCache("a\n").line_starts(), (std::vector<Pos>{0, 2}));
  EXPECT_EQ(PosCache("a\n").LnCol(2), (LnColPos{2, 2, 1}));
  EXPECT_EQ(PosCache("").line_starts(), (std::vector<Pos>{0}));
  EXPECT_EQ(PosCache("").LnCol(0), (LnColPos{0, 1, 1}));
  EXPECT_EQ(PosCache("a\r\nb").LnCol(3), (LnColPos{3, 2, 1}));
  // A two-byte character advances the column by two.
  EXPECT_EQ(PosCache("\xc3\xa9x").LnCol(2), (LnColPos{2, 1, 3}));
  EXPECT_EQ(PosCache().LnCol(0), kInvalidLnColPos);
}

TEST(LnColTest, FreeFunction) {
  EXPECT_EQ(LnCol("abc", 4).status().message(), "invalid position");
  EXPECT_FALSE(LnCol("abc", -1).ok());
  EXPECT_EQ(*LnCol("ab\ncd", 3), (LnColPos{3, 2, 1}));
  EXPECT_EQ(*LnCol("ab\ncd", 5), (LnColPos{5, 2, 3}));
  EXPECT_EQ(*LnCol("", 0), (LnColPos{0, 1, 1}));
}

TEST(PlErrorTest, Rendering) {
  EXPECT_EQ(PlError("x", {}).Error(), "");
  auto e = NewErr("a.p", {12, 3, 5}, "bad value");
  EXPECT_EQ(e->Error(), "a.p:3:5: bad value");
  e->ChainAppend("main.p", {40, 10, 1})->ChainAppend("top.p", {0, 1, 1});
  // The message stands after the first place only; appended places follow on lines of their own,
  // in the order they were added.
  EXPECT_EQ(e->Error(), "a.p:3:5: bad value\nmain.p:10:1:\ntop.p:1:1:");
}

TEST(PlErrorTest, CopyOwnsItsChain) {
  auto e = NewErr("a.p", {0, 1, 1}, "m");
  auto c = e->Copy();
  c->ChainAppend("b.p", {1, 1, 2});
  EXPECT_EQ(e->PosChain.size(), 1u);
  EXPECT_EQ(c->PosChain.size(), 2u);
  EXPECT_EQ(c->Err, "m");
}

TEST(PlErrorTest, Json) {
  EXPECT_EQ(NewErr("a.p", {7, 2, 3}, "bad \"x\"")->ToJson(),
            R"({"pos_chain":[{"file":"a.p","ln":2,"col":3,"pos":7}],"error":"bad \"x\""})");
}

}  // namespace
}  // namespace qv::script
