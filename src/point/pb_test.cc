/*
 * Pins down the wire format, decoding rules, equality and text forms of the point records. Fixed
 * byte sequences and exact strings cover the chosen cases, and seeded random records check that
 * size, encoding and decoding agree. Hex, Bin and F keep the cases short: Hex renders encoded
 * bytes for comparison, Bin builds input and F makes a field from a key and value.
 */
#include "point/pb.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/status.h"
#include "point/errors.h"
#include "point/pb_random_testutil.h"

namespace qv::point {
namespace {

// Reading the bytes as unsigned char matters: a negative char would be widened and print as
// ffffffff. The buffer holds two digits, a space and the terminator.
std::string Hex(std::string_view b) {
  std::string out;
  char buf[4];
  for (unsigned char c : b) {
    std::snprintf(buf, sizeof buf, "%02x ", c);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Takes single byte values so that zeros inside the input survive; a plain C string would end at
// the first one.
std::string Bin(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// The C++ type of the argument picks the alternative, so callers write int64_t{1} or uint64_t{0}
// and not a bare integer.
FieldRef F(std::string key, FieldVal v) {
  auto f = std::make_shared<Field>();
  f->key = std::move(key);
  f->val = std::move(v);
  return f;
}

TEST(PBWire, GoldenBytes) {
  PBPoint p;
  p.name = "cpu";
  EXPECT_EQ(Hex(p.Marshal()), "0a 03 63 70 75");

  // Tag 10 is field 2 as a varint. -1 is written as 64 set bits: nine ff bytes carry 63 of them
  // and the final 01 the last.
  EXPECT_EQ(Hex(F("a", int64_t{-1})->Marshal()), "0a 01 61 10 ff ff ff ff ff ff ff ff ff 01");

  Field tag;
  tag.key = "k";
  tag.is_tag = true;
  tag.unit = "ms";
  // An empty string that is set as the value must still appear, as 5a 00, while the empty
  // description and unset type are omitted.
  tag.val.emplace<kValS>("");
  EXPECT_EQ(Hex(tag.Marshal()), "0a 01 6b 40 01 52 02 6d 73 5a 00");

  // The value goes after unit and before description, whatever its number.
  Field all;
  all.key = "k";
  all.val = 0.0;
  all.is_tag = true;
  all.type = MetricType::COUNT;
  all.unit = "u";
  all.description = "d";
  // Tag 21 is field 4 with eight fixed bytes, yet it stands between 52, field 10, and 62, field
  // 12. Sorting the members by number would break this.
  EXPECT_EQ(Hex(all.Marshal()),
            "0a 01 6b 40 01 48 01 52 01 75 21 00 00 00 00 00 00 00 00 62 01 64");

  // Set alternatives are written at zero; an absent D or A is not written.
  EXPECT_EQ(Hex(F("", false)->Marshal()), "28 00");
  EXPECT_EQ(Hex(F("", uint64_t{0})->Marshal()), "18 00");
  EXPECT_EQ(Hex(F("", std::optional<std::string>(""))->Marshal()), "32 00");
  EXPECT_EQ(F("", std::optional<std::string>())->Marshal(), "");
  EXPECT_EQ(F("", AnyRef())->Marshal(), "");
  auto any = std::make_shared<Any>();
  any->type_url = "t";
  // The outer length 3 covers the nested tag, its length and the letter t.
  EXPECT_EQ(Hex(F("", any)->Marshal()), "3a 03 0a 01 74");

  // A negative metric type and time take ten bytes.
  Field neg;
  neg.type = static_cast<MetricType>(-1);
  EXPECT_EQ(neg.Size(), 11u);
  PBPoint t;
  t.time = -1;
  EXPECT_EQ(t.Size(), 11u);

  Map m;
  m.map[""] = std::nullopt;
  m.map["b"] = BasicTypes{{}, int64_t{1}};
  // The first entry has an empty key and no value, and its key is still written as 0a 00. The
  // second has 3 bytes of key and 4 of value, hence length 07.
  EXPECT_EQ(Hex(m.Marshal()), "0a 02 0a 00 0a 07 0a 01 62 12 02 08 01");

  EXPECT_EQ(PBPoints().Marshal(), "");
  EXPECT_EQ(PBPoint().Marshal(), "");
}

// MarshalToSizedBuffer places the record at the end of the buffer and MarshalTo at its start; both
// return the number of bytes written.
TEST(PBWire, MarshalToSizedBufferWritesTheTail) {
  PBPoint p;
  p.name = "abcdefgh";  // size 10
  ASSERT_EQ(p.Size(), 10u);
  std::string buf(100, 'x');
  EXPECT_EQ(p.MarshalToSizedBuffer(buf.data(), buf.size()), 10u);
  // With 10 of 100 bytes used, the first 90 must be untouched.
  EXPECT_EQ(buf.substr(0, 90), std::string(90, 'x'));
  EXPECT_EQ(buf.substr(90), p.Marshal());
  // The two spare bytes would reveal a write past the record's end.
  std::string front(12, 'y');
  EXPECT_EQ(p.MarshalTo(front.data()), 10u);
  EXPECT_EQ(front.substr(0, 10), p.Marshal());
  EXPECT_EQ(front.substr(10), "yy");
}

TEST(PBWire, AbsentElementsAreLeftOut) {
  PBPoints ps;
  ps.arr = {nullptr, std::make_shared<PBPoint>(), nullptr};
  ps.arr[1]->fields.push_back(nullptr);
  ps.arr[1]->fields.push_back(F("k", int64_t{1}));
  // The two null points and the null field leave no trace. The remaining field takes 5 bytes, 7
  // with its tag and length, and 9 with those of the point.
  EXPECT_EQ(Hex(ps.Marshal()), "0a 07 12 05 0a 01 6b 10 01");
  EXPECT_EQ(ps.Size(), 9u);
}

// The record needs 10 bytes and the buffer has 4. As writing runs towards the front, carrying on
// would touch memory before the buffer, so the process has to stop.
TEST(PBWireDeathTest, ShortBufferStopsInsteadOfWritingInFront) {
  PBPoint p;
  p.name = "abcdefgh";
  std::string buf(4, 'x');
  EXPECT_DEATH(p.MarshalToSizedBuffer(buf.data(), buf.size()), "buffer shorter");
}

struct DecodeErrorCase {
  // Selects the record type to decode in the loop of DecodeErrors.
  const char* message;
  std::string input;
  // Compared with the whole error message, not a part of it.
  const char* want;
};

// Decodes into a fresh record so that cases cannot affect one another. Success gives an empty
// message, so input that wrongly decodes fails the comparison too.
template <typename M>
std::string DecodeError(const std::string& in) {
  M m;
  return std::string(m.Unmarshal(in).message());
}

TEST(PBWire, DecodeErrors) {
  const DecodeErrorCase cases[] = {
      {"PBPoint", Bin({0x0a, 0x05, 'a'}), "unexpected EOF"},
      {"PBPoint", Bin({0x1a}), "proto: wrong wireType = 2 for field Time"},
      {"PBPoint", Bin({0x0a}), "unexpected EOF"},
      {"PBPoint", Bin({0x80}), "unexpected EOF"},
      {"PBPoint", Bin({0x18, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}),
       "proto: integer overflow"},
      {"PBPoint", Bin({0x0a, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}),
       "proto: negative length found during unmarshaling"},
      {"PBPoint", Bin({0x0a, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}),
       "proto: negative length found during unmarshaling"},
      {"PBPoint", Bin({0x0a, 0xff, 0xff, 0xff, 0x0f}), "unexpected EOF"},
      {"PBPoint", Bin({0x7e}), "proto: illegal wireType 6"},
      {"PBPoint", Bin({0x7f}), "proto: illegal wireType 7"},
      {"PBPoint", Bin({0x7d, 1, 2}), "unexpected EOF"},
      {"PBPoint", Bin({0x7b, 0x08, 0x01}), "unexpected EOF"},
      {"PBPoint", Bin({0x12, 0x01, 0x12}), "proto: wrong wireType = 2 for field I"},
      {"PBPoint", Bin({0x22, 0x01, 0x08}), "proto: wrong wireType = 0 for field Type"},
      {"Field", Bin({0x00}), "proto: Field: illegal tag 0 (wire type 0)"},
      {"Field", Bin({0x21, 1, 2, 3}), "unexpected EOF"},
      {"Field", Bin({0x3a, 0x02, 0x00, 0x00}), "proto: Any: illegal tag 0 (wire type 0)"},
      {"Field", Bin({0x48 + 2}), "proto: wrong wireType = 2 for field Type"},
      {"Field", Bin({0x5d}), "proto: wrong wireType = 5 for field S"},
      {"Debug", Bin({0x0c}), "proto: Debug: wiretype end group for non-group"},
      {"Warn", Bin({0x10}), "proto: wrong wireType = 0 for field Msg"},
      {"PBPoints", Bin({0x08}), "proto: wrong wireType = 0 for field Arr"},
      {"Array", Bin({0x0a, 0x02, 0x18, 0x00}), "proto: wrong wireType = 0 for field F"},
      {"Map", Bin({0x08}), "proto: wrong wireType = 0 for field Map"},
      {"Map", Bin({0x0a, 0x03, 0x0a, 0x05, 'a'}), "unexpected EOF"},
      {"AnyDemo", Bin({0x0d}), "proto: wrong wireType = 5 for field Demo"},
  };
  for (const auto& c : cases) {
    std::string m = c.message, got;
    // A record type without a line here leaves got empty, so a case for a new type needs its own
    // line.
    if (m == "PBPoint") got = DecodeError<PBPoint>(c.input);
    if (m == "Field") got = DecodeError<Field>(c.input);
    if (m == "Debug") got = DecodeError<Debug>(c.input);
    if (m == "Warn") got = DecodeError<Warn>(c.input);
    if (m == "PBPoints") got = DecodeError<PBPoints>(c.input);
    if (m == "Array") got = DecodeError<Array>(c.input);
    if (m == "Map") got = DecodeError<Map>(c.input);
    if (m == "AnyDemo") got = DecodeError<AnyDemo>(c.input);
    EXPECT_EQ(got, c.want) << m << " " << Hex(c.input);
  }
  PBPoint p;
  // Checks the error's identity through base::IsError, which the text comparisons above do not
  // cover.
  EXPECT_TRUE(base::IsError(p.Unmarshal(Bin({0x0a, 0x05})), ErrUnexpectedEOF()));
  EXPECT_TRUE(base::IsError(
      p.Unmarshal(Bin({0x0a, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})),
      ErrNegativeLength()));
}

TEST(PBWire, ReadingRules) {
  // Unknown fields of every wire type are skipped, nested groups included.
  PBPoint p;
  // Field 15 appears as four fixed bytes (7d), a group (7b to 7c) with a field 16 group nested in
  // it, eight fixed bytes (79), a varint (78) and bytes (7a). Name and time sit among them, so a
  // skip of the wrong length would spoil one of the two.
  ASSERT_TRUE(p.Unmarshal(Bin({0x7d, 1,    2,    3,    4,    0x0a, 0x01, 'x',  0x7b, 0x83, 0x01,
                               0x08, 0x05, 0x84, 0x01, 0x7c, 0x79, 1,    2,    3,    4,    5,
                               6,    7,    8,    0x78, 0x96, 0x01, 0x7a, 0x01, 'z',  0x18, 0x07}))
                  .ok());
  EXPECT_EQ(p.name, "x");
  EXPECT_EQ(p.time, 7);
  // Only the known members are written again; the skipped ones are gone.
  EXPECT_EQ(p.Marshal(), Bin({0x0a, 0x01, 'x', 0x18, 0x07}));

  // Repeated fields append across other fields; singular ones keep the last.
  PBPoint q;
  // Two fields, two times and two names are interleaved, so the lists must collect both while time
  // and name end at 2 and "m".
  ASSERT_TRUE(q.Unmarshal(Bin({0x12, 0x03, 0x0a, 0x01, 'a', 0x18, 0x01, 0x0a, 0x01, 'n',
                               0x12, 0x03, 0x0a, 0x01, 'b', 0x18, 0x02, 0x0a, 0x01, 'm'}))
                  .ok());
  ASSERT_EQ(q.fields.Len(), 2u);
  EXPECT_EQ(q.fields[0]->key, "a");
  EXPECT_EQ(q.fields[1]->key, "b");
  EXPECT_EQ(q.time, 2);
  EXPECT_EQ(q.name, "m");

  // A later alternative replaces an earlier one; bools read any non-zero varint.
  Field f;
  // The string "s" comes first and integer 5 replaces it. The tag flag is sent as 2 and reads as
  // true, and metric type 7 prints as its number.
  ASSERT_TRUE(f.Unmarshal(Bin({0x5a, 0x01, 's', 0x10, 0x05, 0x40, 0x02, 0x48, 0x07})).ok());
  EXPECT_EQ(f.Kind(), kValI);
  EXPECT_EQ(std::get<kValI>(f.val), 5);
  EXPECT_TRUE(f.is_tag);
  EXPECT_EQ(String(f.type), "7");
  // Metric types keep the low 32 bits.
  Field g;
  // The varint is 1 + 16 * 2^28, that is 2^32 + 1, whose low 32 bits are 1.
  ASSERT_TRUE(g.Unmarshal(Bin({0x48, 0x81, 0x80, 0x80, 0x80, 0x10})).ok());
  EXPECT_EQ(static_cast<int32_t>(g.type), 1);

  // An empty D payload is a present, empty byte string.
  Field d;
  ASSERT_TRUE(d.Unmarshal(Bin({0x32, 0x00})).ok());
  ASSERT_EQ(d.Kind(), kValD);
  EXPECT_TRUE(std::get<kValD>(d.val).has_value());

  // Map entries: value before key, missing key, missing value, later key wins.
  Map m;
  // Four entries give three keys: "k" is first 1 and then 3, the entry without a key lands under
  // the empty key with 2, and "z" has no value.
  ASSERT_TRUE(m.Unmarshal(Bin({0x0a, 0x07, 0x12, 0x02, 0x08, 0x01, 0x0a, 0x01, 'k',  0x0a,
                               0x04, 0x12, 0x02, 0x08, 0x02, 0x0a, 0x03, 0x0a, 0x01, 'z',
                               0x0a, 0x07, 0x0a, 0x01, 'k',  0x12, 0x02, 0x08, 0x03}))
                  .ok());
  ASSERT_EQ(m.map.size(), 3u);
  EXPECT_EQ(std::get<kValI>(m.map["k"]->x), 3);
  EXPECT_EQ(std::get<kValI>(m.map[""]->x), 2);
  EXPECT_FALSE(m.map["z"].has_value());

  // Any keeps what it does not know and writes it back after its members.
  Any a;
  // The unknown field 3 comes first in the input and last in the output. This differs from
  // PBPoint, which drops such members.
  ASSERT_TRUE(a.Unmarshal(Bin({0x18, 0x01, 0x12, 0x01, 'v', 0x0a, 0x01, 't'})).ok());
  EXPECT_EQ(a.Marshal(), Bin({0x0a, 0x01, 't', 0x12, 0x01, 'v', 0x18, 0x01}));

  // Unmarshal merges: the same bytes twice double the list.
  PBPoints ps;
  testutil::RandomPB rnd(1);
  ps.arr = {rnd.Point(), rnd.Point()};
  std::string bytes = ps.Marshal();
  PBPoints twice;
  ASSERT_TRUE(twice.Unmarshal(bytes).ok());
  ASSERT_TRUE(twice.Unmarshal(bytes).ok());
  EXPECT_EQ(twice.arr.size(), 4u);
  EXPECT_TRUE(PBPoints().Unmarshal("").ok());
}

// Comparing the bytes after a second encoding also catches changes that Equal would not notice,
// such as an absent D turning into an empty one.
TEST(PBWire, RandomRoundTripAndExactSize) {
  testutil::RandomPB rnd(42);
  for (int i = 0; i < 300; i++) {
    PBPoints ps = rnd.Points();
    std::string bytes = ps.Marshal();
    ASSERT_EQ(bytes.size(), ps.Size());
    PBPoints back;
    ASSERT_TRUE(back.Unmarshal(bytes).ok()) << i;
    ASSERT_TRUE(back.Equal(ps)) << ps.String() << "\n" << back.String();
    EXPECT_EQ(back.Marshal(), bytes);
  }
}

TEST(PBEqual, Table) {
  // The same number under different alternatives is not equal.
  EXPECT_FALSE(F("k", int64_t{5})->Equal(*F("k", uint64_t{5})));
  EXPECT_FALSE(F("k", std::nan(""))->Equal(*F("k", std::nan(""))));
  EXPECT_TRUE(F("k", 0.0)->Equal(*F("k", -0.0)));
  // These two are equal although they encode differently: only the present, empty D is written.
  EXPECT_TRUE(F("k", std::optional<std::string>())->Equal(*F("k", std::optional<std::string>(""))));
  EXPECT_FALSE(F("k", FieldVal())->Equal(*F("k", std::string())));
  EXPECT_TRUE(F("k", AnyRef())->Equal(*F("k", AnyRef())));
  // Two separate objects show that the contents are compared and not the pointers.
  auto a1 = std::make_shared<Any>(), a2 = std::make_shared<Any>();
  a1->value = "x";
  EXPECT_FALSE(F("k", a1)->Equal(*F("k", a2)));
  EXPECT_FALSE(F("k", a1)->Equal(*F("k", AnyRef())));
  a2->value = "x";
  EXPECT_TRUE(F("k", a1)->Equal(*F("k", a2)));
  Field u = *F("k", int64_t{1});
  u.unit = "s";
  EXPECT_FALSE(u.Equal(*F("k", int64_t{1})));

  Map m1, m2;
  m1.map["a"] = std::nullopt;
  m2.map["b"] = std::nullopt;
  EXPECT_TRUE(m1.Equal(m2));  // a key missing on the other side counts as absent
  m1.map["a"] = BasicTypes{{}, true};
  EXPECT_FALSE(m1.Equal(m2));

  EXPECT_TRUE(EqualRef<PBPoint>(nullptr, nullptr));
  PBPoint p;
  EXPECT_FALSE(EqualRef<PBPoint>(&p, nullptr));
  PBPoint q;
  q.fields.push_back(nullptr);
  PBPoint r;
  r.fields.push_back(nullptr);
  EXPECT_TRUE(q.Equal(r));
  // One null field against none: the lengths differ, so the points are unequal even though both
  // encode to no bytes.
  EXPECT_FALSE(q.Equal(p));
}

// These strings are compared in full, so a change to a separator, a trailing comma or a
// placeholder for absent values shows up here.
TEST(PBText, Strings) {
  Field f = *F("a", int64_t{1});
  f.type = MetricType::COUNT;
  EXPECT_EQ(f.String(),
            "&Field{Key:a,Val:&Field_I{I:1,},IsTag:false,Type:COUNT,Unit:,Description:,}");
  EXPECT_EQ(ValString(FieldVal()), "<nil>");
  EXPECT_EQ(ValString(1e6), "&Field_F{F:1e+06,}");
  // Byte values print as decimal numbers in brackets, not as text.
  EXPECT_EQ(ValString(std::optional<std::string>("\x01\x02")), "&Field_D{D:[1 2],}");
  EXPECT_EQ(ValString(AnyRef()), "&Field_A{A:nil,}");
  auto any = std::make_shared<Any>();
  any->type_url = "t";
  any->value = "\x08\x01";
  EXPECT_EQ(ValString(any), "&Field_A{A:&types.Any{TypeUrl:t,Value:[8 1],XXX_unrecognized:[],},}");

  PBPoint p;
  p.name = "m";
  p.time = 3;
  p.fields.push_back(F("x", true));
  p.warns.push_back(Warn{{}, "t", "msg"});
  EXPECT_EQ(p.String(),
            "&PBPoint{Name:m,Fields:[]*Field{&Field{Key:x,Val:&Field_B{B:true,},IsTag:false,"
            "Type:UNSPECIFIED,Unit:,Description:,},},Time:3,Warns:[]*Warn{&Warn{Type:t,Msg:msg,},},"
            "Debugs:[]*Debug{},}");
  Map m;
  // Inserted as b before a, to show that the output follows key order.
  m.map["b"] = std::nullopt;
  m.map["a"] = BasicTypes{{}, std::string("s")};
  EXPECT_EQ(m.String(),
            "&Map{Map:map[string]*BasicTypes{a: &BasicTypes{X:&BasicTypes_S{S:s,},},b: nil,},}");
  EXPECT_EQ(F("k", std::string("v"))->LiteralString(),
            "&point.Field{Key: \"k\",\nVal: &point.Field_S{S:\"v\"},\nIsTag: false,\n"
            "Type: UNSPECIFIED,\nUnit: \"\",\nDescription: \"\",\n}");
  // The extra parentheses are needed because the macro would otherwise split its arguments at the
  // comma inside the braces.
  EXPECT_EQ((Debug{{}, "i"}.LiteralString()), "&point.Debug{Info: \"i\",\n}");
}

}  // namespace
}  // namespace qv::point
