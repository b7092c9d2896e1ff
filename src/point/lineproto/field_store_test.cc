#include "point/lineproto/field_store.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "point/lineproto/parser.h"

namespace qv::point::lineproto {
namespace {

Point OverFields(const std::string& fields) {
  return Point(Slice::Own("m"), Slice::Own(fields), {}, Time());
}

// The store holds exactly what the field map holds, field section after
// field section through one store, so that memory kept from an earlier point
// (strings, copied keys, a longer run of entries) never shows in a later one.
TEST(FieldStoreTest, HoldsWhatTheFieldMapHolds) {
  EnableUintSupport();
  const std::vector<std::string> sections = {
      "a=1i,b=2,c=\"three\"",
      "z=\"a string longer than the small buffer\",y=1u,x=t",
      "f=1i,f=\"later wins\",e=2,f=3i",
      "k=\"short\"",
      "a\\ b=1i,a\\,c=\"escaped keys\",a=2i",
      "n=[1i,2i],s=[\"p\",\"q\"],b=\"aGk=\"b,f=[1.5,2]",
      "none=,=1i,v=NaN,w=4",
      "d=1,c=2,b=3,a=4,a=5,e=\"x\"",
  };
  FieldStore store;
  for (const std::string& section : sections) {
    Point p = OverFields(section);
    absl::StatusOr<Fields*> want = p.Fields();
    ASSERT_TRUE(want.ok()) << section << ": " << want.status();
    Point q = OverFields(section);
    ASSERT_TRUE(store.Decode(q).ok()) << section;
    Fields got;
    for (const FieldStore::Entry& e : store) {
      EXPECT_TRUE(got.emplace(std::string(e.key), e.value).second) << section << ": " << e.key;
    }
    EXPECT_EQ(got, **want) << section;
    for (const auto& [key, value] : **want) {
      const FieldValue* found = store.Find(key);
      ASSERT_NE(found, nullptr) << section << ": " << key;
      EXPECT_EQ(*found, value) << section << ": " << key;
    }
    EXPECT_EQ(store.Find("absent"), nullptr);
  }
}

TEST(FieldStoreTest, ValueThatDoesNotConvertLeavesTheStoreEmpty) {
  FieldStore store;
  Point good = OverFields("a=1i,b=2");
  ASSERT_TRUE(store.Decode(good).ok());
  ASSERT_EQ(store.size(), 2u);
  for (const std::string section : {"a=1i,b=99999999999999999999i", "a=1i,b=\"!!\"b"}) {
    Point p = OverFields(section);
    absl::Status want = p.Fields().status();
    ASSERT_FALSE(want.ok()) << section;
    Point q = OverFields(section);
    EXPECT_EQ(store.Decode(q), want) << section;
    EXPECT_TRUE(store.empty()) << section;
  }
}

TEST(FieldStoreTest, ManyFieldsOutOfOrder) {
  std::string section;
  for (int i = 99; i >= 0; --i) {
    section += (section.empty() ? "" : ",") + std::string("f") + std::to_string(i % 50) + "=" +
               std::to_string(i) + "i";
  }
  Point p = OverFields(section);
  absl::StatusOr<Fields*> want = p.Fields();
  ASSERT_TRUE(want.ok());
  FieldStore store;
  ASSERT_TRUE(store.Decode(p).ok());
  ASSERT_EQ(store.size(), (*want)->size());
  auto w = (*want)->begin();
  for (const FieldStore::Entry& e : store) {
    EXPECT_EQ(e.key, w->first);
    EXPECT_EQ(e.value, w->second) << e.key;
    ++w;
  }
}

}  // namespace
}  // namespace qv::point::lineproto
