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

// Decodes each section through the one store and expects exactly what the
// field map holds.
void ExpectEachHoldsTheFieldMap(const std::vector<std::string>& sections) {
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

// The store holds exactly what the field map holds, field section after
// field section through one store, so that memory kept from an earlier point
// (strings, copied keys, a longer run of entries) never shows in a later one.
TEST(FieldStoreTest, HoldsWhatTheFieldMapHolds) {
  EnableUintSupport();
  ExpectEachHoldsTheFieldMap({
      "a=1i,b=2,c=\"three\"",
      "z=\"a string longer than the small buffer\",y=1u,x=t",
      "f=1i,f=\"later wins\",e=2,f=3i",
      "k=\"short\"",
      "a\\ b=1i,a\\,c=\"escaped keys\",a=2i",
      "n=[1i,2i],s=[\"p\",\"q\"],b=\"aGk=\"b,f=[1.5,2]",
      "none=,=1i,v=NaN,w=4",
      "d=1,c=2,b=3,a=4,a=5,e=\"x\"",
  });
}

// The key order of one point is tried on the next: it must be dropped when
// it no longer sorts, when the count differs, and when keys repeat (where
// the later field must still win).
TEST(FieldStoreTest, KeyOrderCarriedFromPointToPoint) {
  ExpectEachHoldsTheFieldMap({
      "b=1,a=2",
      "d=1,c=2",          // the same order sorts these too
      "c=1,d=2",          // it does not any more
      "b=1,b=2",          // equal keys: the later one
      "b=1,b=2",
      "b=1,a=2,c=3",      // one more field
      "c=1,a=2,b=3",
      "c=1,b=2,a=3",
      "latency=1,bytes_in=2i,bytes_out=3u",
      "latency=4,bytes_in=5i,bytes_out=6u",
      "latency=7,bytes_out=8u,bytes_in=9i",
      "longer_key_a=1,longer_key_b=2",  // keys that tie on their first eight bytes
      "longer_key_b=1,longer_key_a=2",
  });
}

// Sections without a backslash or bracket are walked by a simpler value
// scan; these are where it hands over to the full one or meets its edges.
TEST(FieldStoreTest, PlainAndEscapedSections) {
  struct SectionCase {
    std::string section;
    Fields fields;
  };
  const std::vector<SectionCase> cases = {
      {"a=\"x,y\",b=1", {{"a", std::string("x,y")}, {"b", 1.0}}},  // a comma within quotes
      {"a=\"x\\\"y,z\",b=1", {{"a", std::string("x\"y,z")}, {"b", 1.0}}},  // the full scan
      {"a=[1,2],b=\"[\"", {{"a", std::vector<double>{1, 2}}, {"b", std::string("[")}}},
      {"s=\"a]b\",b=2", {{"b", 2.0}, {"s", std::string("a]b")}}},
      {"a=\"open,b=1", {}},  // a quote that never closes: one value of no kind
      {"a=\"\",b=1", {{"a", std::string()}, {"b", 1.0}}},
      {"a,b=1", {{"a,b", 1.0}}},  // a comma within a key
      {"a", {}},                  // a key without a value
      {"=1,b=2", {{"b", 2.0}}},   // an empty key
      {"a=1,", {{"a", 1.0}}},     // a comma at the end
  };
  FieldStore store;
  for (const SectionCase& c : cases) {
    Point p = OverFields(c.section);
    ASSERT_TRUE(store.Decode(p).ok()) << c.section;
    Fields got;
    for (const FieldStore::Entry& e : store) got.emplace(std::string(e.key), e.value);
    EXPECT_EQ(got, c.fields) << c.section;
    absl::StatusOr<Fields*> map = p.Fields();
    ASSERT_TRUE(map.ok()) << c.section;
    EXPECT_EQ(**map, c.fields) << c.section;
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
