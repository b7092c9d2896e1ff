/*
 * Checks the map-backed script point: typed and raw reads, writes by kind, renames, the "time" key
 * and the trip from a model point and back. Most tests build a point from literal maps, change it,
 * and compare a text dump of both maps, so a stray change in the other map shows up too.
 */
#include "scripthost/plpoint.h"

#include "gtest/gtest.h"
#include "point/array.h"
#include "scripthost/test_points.h"

namespace qv::scripthost {
namespace {

using point::Category;
using script::DType;
using script::Elem;
using testing::ValText;

// The time is 5 ns, a value the "time" test can recognise when nothing should have changed it.
std::shared_ptr<PlPoint> Make(std::map<std::string, std::string> tags, point::PlainMap fields) {
  return NewPlPoint(Category::kLogging, "m", std::move(tags), std::move(fields),
                    absl::FromUnixNanos(5));
}

// "tags{a=b} fields{k=str:v}" in key order.
std::string State(const PlPoint& p) {
  // The maps are ordered, so the dump is stable; the field values carry their type, which tells
  // the text "[1,2]" from a real list.
  std::string out = "tags{";
  for (const auto& [k, v] : p.Tags()) out += k + "=" + v + ";";
  out += "} fields{";
  for (const auto& [k, v] : p.Fields()) out += k + "=" + ValText(FromPlain(v)) + ";";
  return out + "}";
}

TEST(PlPoint, Get) {
  auto p = Make({{"k", "tag"}}, {{"k", int64_t{1}},
                                 {"u", std::numeric_limits<uint64_t>::max()},
                                 {"b", point::Bytes{"x"}},
                                 {"l", point::PlainList{int64_t{1}, int64_t{2}}},
                                 {"m", point::PlainMap{{"a", true}}},
                                 {"n", point::PlainValue()}});
  struct Row {
    const char* key;
    std::string get, raw;
  };
  // Fields come back as script types: the largest uint64 has all bits set and so reads as int -1,
  // and bytes read as a string. Only the list and the map differ between the two reads.
  const Row rows[] = {
      {"k", "str:tag", "str:tag"},  // the tag first
      {"u", "int:-1", "int:-1"},
      {"b", "str:x", "str:x"},
      {"l", "str:[1,2]", "list:[1,2]"},
      {"m", R"(str:{"a":true})", R"(map:{"a":true})"},
      {"n", "nil:", "nil:"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(ValText(*p->Get(r.key)), r.get);
    EXPECT_EQ(ValText(*p->GetRaw(r.key)), r.raw);
  }
  EXPECT_EQ(p->Get("absent").status().message(), "key not exist");
}

TEST(PlPoint, SetSetTagDelete) {
  enum Op { kSet, kSetTag, kDelete };
  struct Row {
    const char* name;
    Op op;
    Elem value;
    DType kind;
    bool result;
    std::string after;
  };
  // Each row starts with tag t and with k as a field of value 0. The void row shows that a failed
  // SetTag still removes the field and leaves an empty tag.
  const Row rows[] = {
      {"list field kept as JSON text", kSet, script::NewList({int64_t{1}, int64_t{2}}),
       DType::kList, true, "tags{t=x;} fields{f=int:1;k=str:[1,2];}"},
      {"nil field holds null", kSet, std::monostate{}, DType::kNil, true,
       "tags{t=x;} fields{f=int:1;k=nil:;}"},
      {"scalar as passed", kSet, 2.5, DType::kFloat, true,
       "tags{t=x;} fields{f=int:1;k=float:2.5;}"},
      {"SetTag moves a field to the tags", kSetTag, int64_t{3}, DType::kInt, true,
       "tags{k=3;t=x;} fields{f=int:1;}"},
      {"SetTag with no string form", kSetTag, int64_t{3}, DType::kVoid, false,
       "tags{k=;t=x;} fields{f=int:1;}"},
      {"delete absent", kDelete, {}, DType::kNil, true, "tags{t=x;} fields{f=int:1;}"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto p = Make({{"t", "x"}}, {{"f", int64_t{1}}, {"k", int64_t{0}}});
    // Writes k as a field first, so the row proves that SetTag removes it from there.
    if (r.op == kSetTag) p->Set("k", int64_t{9}, DType::kInt);
    if (r.op == kDelete) p->Delete("k");
    // Delete returns nothing, so its row keeps this true and is judged by the state alone.
    bool ok = true;
    if (r.op == kSet) ok = p->Set("k", r.value, r.kind);
    if (r.op == kSetTag) ok = p->SetTag("k", r.value, r.kind);
    EXPECT_EQ(ok, r.result);
    EXPECT_EQ(State(*p), r.after);
  }
}

TEST(PlPoint, SetOnTagFollowsKind) {
  auto p = Make({{"t", "x"}, {"u", "y"}, {"w", "z"}}, {});
  EXPECT_TRUE(p->Set("t", {}, DType::kVoid));                // deleted
  EXPECT_TRUE(p->Set("u", std::monostate{}, DType::kNil));   // emptied
  EXPECT_FALSE(p->Set("w", std::string("s"), DType::kInt));  // kind and content disagree
  // t is gone, u is an empty tag, and w still has "z" because the failed write did not touch it.
  EXPECT_EQ(State(*p), "tags{u=;w=z;} fields{}");
  EXPECT_TRUE(p->Set("w", 1.0, DType::kFloat));
  // A whole float turns into tag text without a fraction: 1.0 gives "1".
  EXPECT_EQ(p->Tags()["w"], "1");
}

TEST(PlPoint, RenameKey) {
  auto p = Make({{"t", "x"}}, {{"f", int64_t{1}}, {"g", int64_t{2}}});
  EXPECT_TRUE(p->RenameKey("f", "t").ok());  // a field onto a tag's name: both stay
  EXPECT_EQ(State(*p), "tags{t=x;} fields{g=int:2;t=int:1;}");
  // Both maps now hold t, and the read returns the tag's "x", not the field's 1.
  EXPECT_EQ(ValText(*p->Get("t")), "str:x");
  EXPECT_TRUE(p->RenameKey("t", "t2").ok());  // the field goes first
  EXPECT_EQ(State(*p), "tags{t=x;} fields{g=int:2;t2=int:1;}");
  // No field is called t any more, so this time the tag is renamed.
  EXPECT_TRUE(p->RenameKey("t", "tt").ok());
  EXPECT_EQ(State(*p), "tags{tt=x;} fields{g=int:2;t2=int:1;}");
  EXPECT_EQ(p->RenameKey("nope", "x").message(), "key(from) nope not found");
  // Equal names succeed before any lookup, even for a key that does not exist.
  EXPECT_TRUE(p->RenameKey("nope", "nope").ok());
}

TEST(PlPoint, KeyTime2Time) {
  auto p = Make({}, {{"time", int64_t{0}}});
  p->KeyTime2Time();
  // Zero does not count as a time, so the initial 5 ns stay, yet the key is used up.
  EXPECT_EQ(absl::ToUnixNanos(p->PtTime()), 5);
  EXPECT_TRUE(p->Fields().empty());
  p->MutableFields()["time"] = int64_t{1000000000};
  p->KeyTime2Time();
  EXPECT_EQ(absl::ToUnixNanos(p->PtTime()), 1000000000);
  // The tag holds text, not an int, so this call has no time to take over and just removes the
  // tag.
  p->MutableTags()["time"] = "3";
  p->KeyTime2Time();
  EXPECT_TRUE(p->Tags().empty());
}

TEST(PlPoint, WrapPointRoundTrip) {
  EXPECT_EQ(WrapPoint(Category::kLogging, nullptr), nullptr);
  auto pt = testing::MakePoint({testing::Tag("host", "h"), testing::Fld("n", int64_t{3}),
                                testing::Fld("arr", *point::NewAnyArray({int64_t{1}, int64_t{2}}))},
                               "m", 77);
  auto p = WrapPoint(Category::kLogging, pt);
  ASSERT_NE(p, nullptr);
  // Get turns the list into JSON text, while the dump below reads the field map and still shows a
  // list.
  EXPECT_EQ(ValText(*p->Get("arr")), "str:[1,2]");
  EXPECT_EQ(State(*p), "tags{host=h;} fields{arr=list:[1,2];n=int:3;}");
  p->Set("n", int64_t{4}, DType::kInt);
  auto back = p->Point();
  EXPECT_EQ(back->Name(), "m");
  EXPECT_EQ(back->UnixNano(), 77);
  EXPECT_EQ(back->GetTag("host"), "h");
  EXPECT_EQ(back->GetI("n"), 4);
  // The list stayed native inside the maps, so it becomes an array again and not a string.
  EXPECT_EQ(testing::DumpField(*back->KVs().Get("arr")), "arr=A:[1,2]");
  EXPECT_EQ(pt->GetI("n"), 3);  // the source point is untouched
}

}  // namespace
}  // namespace qv::scripthost
