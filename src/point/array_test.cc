/*
 * Exercises packing and unpacking of lists and dictionaries with the process-wide switches on and
 * off, and the name lookups of Encoding and Precision. Tests that depend on a switch hold a
 * Switches object, which sets both and puts the old values back at the end of its scope, so they
 * do not affect each other through that shared state. Refusals are compared by their full message,
 * so new wording in the array code must be changed here too.
 */
#include "point/array.h"

#include <gtest/gtest.h>

#include "point/encoding.h"

namespace qv::point {
namespace {

// Sets both process-wide switches for one test and restores them after.
class Switches {
 public:
  // The old values are read in the initialiser list, before the body overwrites the switches.
  Switches(bool mixed, bool dict) : mixed_(MixedArrayEnabled()), dict_(DictEnabled()) {
    SetMixedArrayEnabled(mixed);
    SetDictEnabled(dict);
  }
  // Also runs when a failed ASSERT returns early from the test, so its settings do not leak into
  // the next one.
  ~Switches() {
    SetMixedArrayEnabled(mixed_);
    SetDictEnabled(dict_);
  }

 private:
  bool mixed_, dict_;
};

// An OK status has an empty message, so a call that succeeds where an error is expected fails the
// comparison too.
std::string Err(const absl::Status& s) { return std::string(s.message()); }

TEST(Array, PackAndUnpackWithSwitchesOff) {
  Switches sw(false, false);
  auto any = NewAnyArray({int64_t{1}, int64_t{2}, int64_t{3}});
  ASSERT_TRUE(any.ok());
  EXPECT_EQ((*any)->type_url, "type.googleapis.com/point.Array");
  Array a;
  ASSERT_TRUE(a.Unmarshal((*any)->value).ok());
  ASSERT_EQ(a.arr.size(), 3u);
  EXPECT_EQ(a.arr[2].x.index(), kValI);
  auto raw = AnyRaw(any->get());
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(*raw, PlainValue(PlainList{int64_t{1}, int64_t{2}, int64_t{3}}));

  EXPECT_EQ(Err(NewArray({int64_t{1}, "a"}).status()),
            "mixed type elements found in array([0]: *point.BasicTypes_I <> [1]: "
            "*point.BasicTypes_S)");
  // The same number in two kinds: signed and unsigned count as a mix even when both are 1.
  EXPECT_EQ(Err(NewArray({int64_t{1}, uint64_t{1}}).status()),
            "mixed type elements found in array([0]: *point.BasicTypes_I <> [1]: "
            "*point.BasicTypes_U)");
  EXPECT_EQ(Err(NewArray({"a", "b", PlainValue()}).status()), "got nil(index: 2) within array");
  EXPECT_EQ(Err(NewArray({"a", PlainList{}}).status()),
            "unknown element type \"list\"(index: 1) within array");
  // Widths do not matter once widened.
  EXPECT_TRUE(NewIntArray(std::vector<int8_t>{1}).get() != nullptr);
  // The shared pointer returned by NewIntArray lives until the end of this statement, long enough
  // for AnyRaw to read through the raw one.
  auto widths = AnyRaw(NewIntArray(std::vector<int8_t>{-1, 2}).get());
  ASSERT_TRUE(widths.ok());
  EXPECT_EQ(*widths, PlainValue(PlainList{int64_t{-1}, int64_t{2}}));

  // An empty array unpacks to null with mixed lists off.
  auto empty = AnyRaw(PackArray(Array()).get());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->IsNull());
}

TEST(Array, MixedListsOn) {
  Switches sw(true, false);
  auto any = NewAnyArray({int64_t{1}, "a"});
  ASSERT_TRUE(any.ok());
  auto raw = AnyRaw(any->get());
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(*raw, PlainValue(PlainList{int64_t{1}, "a"}));
  // With mixed lists on, the same packed empty array comes back as an empty list instead of null.
  auto empty = AnyRaw(PackArray(Array()).get());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, PlainValue(PlainList{}));
}

TEST(Array, TypedConstructors) {
  Switches sw(false, false);
  // A failed ASSERT leaves only the lambda, so the cases after it still run.
  auto check = [](const AnyRef& any, const PlainValue& want) {
    auto raw = AnyRaw(any.get());
    ASSERT_TRUE(raw.ok()) << raw.status();
    EXPECT_EQ(*raw, want);
  };
  check(NewUintArray(std::vector<uint16_t>{7}), PlainList{uint64_t{7}});
  // 0.5 is exact in binary, so widening from float to double keeps it equal; 0.1f would not match
  // 0.1.
  check(NewFloatArray(std::vector<float>{0.5f}), PlainList{0.5});
  check(NewBoolArray({true, false}), PlainList{true, false});
  check(NewStringArray({"x"}), PlainList{"x"});
  check(NewBytesArray({Bytes{"\x01"}}), PlainList{Bytes{"\x01"}});
}

TEST(Map, SwitchAndEntries) {
  {
    Switches sw(false, false);
    EXPECT_EQ(Err(NewMap({}).status()), "dict/map field value not allowed");
    Map m;
    // Filled by hand, because NewMap refuses while dictionaries are off and the check in AnyRaw
    // would not be reached.
    m.map["a"] = BasicTypes{{}, true};
    EXPECT_EQ(Err(AnyRaw(PackMap(m).get()).status()), "dict/map field value not allowed");
  }
  // Created after the inner block has ended, so it saves the original switches and not the ones
  // set there.
  Switches sw(false, true);
  auto m = NewMap({{"a", int64_t{1}}, {"n", PlainValue()}});
  ASSERT_TRUE(m.ok());
  EXPECT_FALSE(m->map.at("n").has_value());
  EXPECT_EQ(Err(AnyRaw(PackMap(*m).get()).status()), "unknown type \"<nil>\" within map");
  EXPECT_EQ(Err(NewMap({{"a", PlainList{}}}).status()), "unknown type \"list\" within map");
  auto ok = NewMap({{"a", int64_t{1}}, {"b", "x"}});
  ASSERT_TRUE(ok.ok());
  auto raw = AnyRaw(PackMap(*ok).get());
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(*raw, PlainValue(PlainMap{{"a", int64_t{1}}, {"b", "x"}}));
}

TEST(AnyRaw, Refusals) {
  EXPECT_EQ(Err(AnyRaw(nullptr).status()), "nil value");
  Any other;
  other.type_url = "type.googleapis.com/point.Field";
  EXPECT_EQ(Err(AnyRaw(&other).status()), "unknown type \"type.googleapis.com/point.Field\"");
  Any bad;
  bad.type_url = std::string(kArrayTypeURL);
  // In protobuf encoding 0x0a opens field 1 with a length and 0x05 announces 5 bytes. None follow,
  // so Unmarshal runs out of input.
  bad.value = "\x0a\x05";
  EXPECT_EQ(Err(AnyRaw(&bad).status()), "unexpected EOF");
}

TEST(Encoding, NamesAndContentTypes) {
  EXPECT_EQ(EncodingStr("V2"), Encoding::kProtobuf);
  EXPECT_EQ(EncodingStr("Protobuf"), Encoding::kProtobuf);
  EXPECT_EQ(EncodingStr("PROTOBUF"), Encoding::kProtobuf);
  EXPECT_EQ(EncodingStr("pbjson"), Encoding::kPBJSON);
  EXPECT_EQ(EncodingStr("JSON"), Encoding::kJSON);
  EXPECT_EQ(EncodingStr(""), Encoding::kLineProtocol);
  EXPECT_EQ(EncodingStr("lp"), Encoding::kLineProtocol);
  EXPECT_EQ(EncodingStr("line-protocol"), Encoding::kLineProtocol);
  EXPECT_EQ(HTTPContentType("application/protobuf; proto=com.orlume.Point"), Encoding::kProtobuf);
  // Encoding names ignore case, but in a content type the capital "P" is enough to fall back to
  // line protocol.
  EXPECT_EQ(HTTPContentType("application/Protobuf; proto=com.orlume.Point"),
            Encoding::kLineProtocol);
  EXPECT_EQ(HTTPContentType("application/json; charset=utf-8"), Encoding::kLineProtocol);
  EXPECT_EQ(HTTPContentType("application/pbjson; proto=com.orlume.Point"), Encoding::kPBJSON);
  EXPECT_EQ(String(static_cast<Encoding>(7)), "line-protocol");
  EXPECT_EQ(HTTPContentType(static_cast<Encoding>(7)), "application/line-protocol");
  EXPECT_EQ(HTTPContentType(Encoding::kJSON), "application/json");
  EXPECT_EQ(String(Encoding::kPBJSON), "pbjson");
}

TEST(Precision, NamesAndParsing) {
  EXPECT_EQ(String(Precision::kNS), "n");
  EXPECT_EQ(String(Precision::kMS), "ms");
  EXPECT_EQ(String(Precision::kDetect), "unknown");
  EXPECT_EQ(String(static_cast<Precision>(9)), "unknown");
  // Precision names do not ignore case: "S" falls back to kNS, as do "d" and the empty text.
  EXPECT_EQ(PrecStr("S"), Precision::kNS);
  EXPECT_EQ(PrecStr("ms"), Precision::kMS);
  EXPECT_EQ(PrecStr("d"), Precision::kNS);
  EXPECT_EQ(PrecStr("u"), Precision::kUS);
  EXPECT_EQ(PrecStr("h"), Precision::kH);
  EXPECT_EQ(PrecStr(""), Precision::kNS);
}

}  // namespace
}  // namespace qv::point
