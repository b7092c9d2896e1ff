/*
 * Checks that the optional text behaves like a string, both on its own and inside a field sent
 * through the wire format.
 */
#include "point/rare_text.h"

#include <gtest/gtest.h>

#include "point/field.h"

namespace qv::point {
namespace {

TEST(RareText, ReadsAndCopiesAsItsText) {
  RareText t;
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t.str(), "");
  t = "ms";
  RareText copy = t;
  t = "s";
  EXPECT_EQ(copy, "ms");  // a copy owns its own text
  EXPECT_EQ(t.size(), 1u);
  const RareText& same = t;
  // Takes the copy assignment, which copies the text into a by-value string before storing it, so
  // source and target may be one.
  t = same;  // assignment to itself keeps the text
  EXPECT_EQ(t, "s");
  t = "";
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t, RareText());
}

TEST(RareText, FieldKeepsUnitAndDescriptionThroughTheWire) {
  Field f;
  f.key = "latency";
  f.val = 1.5;
  f.unit = "ms";
  f.description.assign("time to first byte");
  Field back;
  ASSERT_TRUE(back.Unmarshal(f.Marshal()).ok());
  EXPECT_TRUE(back.Equal(f));
  EXPECT_EQ(back.unit, "ms");
  EXPECT_EQ(back.description, "time to first byte");
  back.description.clear();
  EXPECT_FALSE(back.Equal(f));
}

}  // namespace
}  // namespace qv::point
