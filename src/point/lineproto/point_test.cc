/*
 * Checks points against exact texts, decoded values and error messages. Input takes two routes: a
 * line goes through the real parser, or a Point is built directly from key and field text, which
 * allows field sections the parser would refuse and times chosen to the nanosecond. The tests then
 * read the point through its accessors, change it through its setters and compare the resulting
 * key, text or binary form. A last test covers the free tag functions without any point.
 */
#include "point/lineproto/point.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "point/lineproto/parser.h"

namespace qv::point::lineproto {
namespace {

using ::testing::ElementsAre;

// Holds the parsed text for as long as a test runs, since parsed points refer into it.
class PointTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite; several lines below use unsigned values such as
  // 3u.
  static void SetUpTestSuite() { EnableUintSupport(); }

  Point Parse(const std::string& body) {
    bodies_.push_back(std::make_unique<std::string>(body));
    std::vector<Point> points;
    absl::Status s = ParsePointsWithPrecision(*bodies_.back(), Time(), "ns", &points);
    EXPECT_TRUE(s.ok()) << s;
    EXPECT_EQ(points.size(), 1u);
    // An empty point stands in after a failed parse, so the test reports the expectations above
    // instead of indexing an empty vector.
    return points.empty() ? Point() : points[0];
  }

  // A point over a field section the parser would refuse.
  static Point WithFields(std::string_view fields) {
    return Point(Slice::Own("m"), Slice::Own(std::string(fields)), {}, Time());
  }

 private:
  // Each body sits in its own allocation. Strings held directly in the vector would move when it
  // grows, and a short string's bytes move with it, leaving earlier points with dangling views.
  std::vector<std::unique_ptr<std::string>> bodies_;
};

TEST_F(PointTest, ParsedPointReadsBack) {
  // The tags are given out of order to show that the parser sorts them into the key. The text aGk=
  // is base64 for "hi".
  Point p = Parse("m,b=2,a=1 x=1i,y=\"s\",z=[1u,2u],w=\"aGk=\"b");
  EXPECT_EQ(p.Key(), "m,a=1,b=2");
  EXPECT_EQ(p.Name(), "m");
  EXPECT_THAT(p.Tags(), ElementsAre(Tag{"a", "1"}, Tag{"b", "2"}));
  absl::StatusOr<Fields*> fields = p.Fields();
  ASSERT_TRUE(fields.ok()) << fields.status();
  // The expected values name their exact types, as an integer, an unsigned and a float are
  // different alternatives of a field value.
  EXPECT_EQ(**fields, (Fields{{"x", int64_t{1}},
                              {"y", std::string("s")},
                              {"z", std::vector<uint64_t>{1, 2}},
                              {"w", Bytes{"hi"}}}));
}

// Both fields stay in the text: the decoded map keeps the later value, 2, while the iterator still
// gives 1i and then 2i.
TEST_F(PointTest, DuplicateFieldKeys) {
  Point p = Parse("m f=1i,f=2i");
  EXPECT_EQ((**p.Fields()).at("f"), FieldValue(int64_t{2}));
  FieldIterator& it = p.FieldIterator();
  std::vector<std::string> values;
  while (it.Next()) values.emplace_back(it.RawValue());
  EXPECT_THAT(values, ElementsAre("1i", "2i"));
}

TEST_F(PointTest, KindsOfValues) {
  struct Case {
    std::string value;
    FieldType type;
  };
  // The suffix decides between similar texts: a b after the closing quote makes a string binary.
  // Values that are not finite, empty arrays and unclosed quotes have no kind. The element "a,b"
  // shows that a quoted comma does not split an array.
  const std::vector<Case> cases = {
      {"", FieldType::None},
      {"NaN", FieldType::None},
      {"+Inf", FieldType::None},
      {"-Inf", FieldType::None},
      {"[]", FieldType::None},
      {"t", FieldType::Boolean},
      {"FALSE", FieldType::Boolean},
      {"1i", FieldType::Integer},
      {"1u", FieldType::Unsigned},
      {"1.5", FieldType::Float},
      {"\"s\"", FieldType::String},
      {"\"aGk=\"b", FieldType::Binary},
      {"\"x", FieldType::None},
      {"[1i,2i]", FieldType::IntegerArray},
      {"[1.5]", FieldType::FloatArray},
      {"[t,f]", FieldType::BooleanArray},
      {"[\"a,b\",\"c\"]", FieldType::StringArray},
      {"[1u]", FieldType::UnsignedArray},
      {"[\"aGk=\"b]", FieldType::BinaryArray},
      {"[\"x]", FieldType::None},
  };
  for (const Case& c : cases) EXPECT_EQ(DetectValueType(c.value), c.type) << c.value;
}

// Only e survives: a to d have no kind, and the last field has an empty key although its value 2i
// is valid. A number without a suffix decodes as a float, hence 1.0.
TEST_F(PointTest, ValuesWithoutKindAreLeftOut) {
  Point p = WithFields("a=NaN,b=+Inf,c=-Inf,d=[],e=1,=2i");
  EXPECT_EQ(**p.Fields(), (Fields{{"e", 1.0}}));
}

TEST_F(PointTest, EveryArrayKindDecodes) {
  // Mixes forms within one kind: -2 without a fraction next to 1.5, t next to FALSE, a comma and
  // an escaped quote inside strings, and an empty binary element.
  Point p = Parse(
      "m i=[1i,-2i],u=[3u],f=[1.5,-2],b=[t,FALSE],s=[\"a,b\",\"c\\\"d\"],y=[\"aGk=\"b,\"\"b]");
  EXPECT_EQ(**p.Fields(), (Fields{{"i", std::vector<int64_t>{1, -2}},
                                  {"u", std::vector<uint64_t>{3}},
                                  {"f", std::vector<double>{1.5, -2}},
                                  {"b", std::vector<bool>{true, false}},
                                  {"s", std::vector<std::string>{"a,b", "c\"d"}},
                                  {"y", std::vector<Bytes>{Bytes{"hi"}, Bytes{""}}}}));
}

TEST_F(PointTest, ConversionErrors) {
  struct Case {
    std::string fields;
    std::string error;
  };
  // Whole messages are compared, including the quoted input. The array case aGk lacks its base64
  // padding, the doubled comma gives an empty element, and the 20-digit integer is beyond the
  // int64 maximum of 9223372036854775807.
  const std::vector<Case> cases = {
      {"w=\"!!!!\"b",
       "unable to unmarshal binary field w: base64: illegal base64 data at input byte 0, "
       "b64 string: !!!!"},
      {"w=[\"aGk\"b]",
       "unable to unmarshal binary array field w: illegal base64 data at input byte 0"},
      {"a=[1i,,2i]",
       "unable to unmarshal field a: unable to parse integer array value \"[1i,,2i]\": "
       "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"a=[t,x]",
       "unable to unmarshal field a: unable to parse bool array value \"[t,x]\": "
       "strconv.ParseBool: parsing \"x\": invalid syntax"},
      {"a=99999999999999999999i",
       "unable to unmarshal field a: unable to parse integer value \"99999999999999999999i\": "
       "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
      {"a=1.2.3",
       "unable to unmarshal field a: unable to parse floating point value "
       "\"1.2.3\": strconv.ParseFloat: parsing \"1.2.3\": invalid syntax"},
  };
  for (const Case& c : cases) {
    Point p = WithFields(c.fields);
    absl::StatusOr<Fields*> fields = p.Fields();
    EXPECT_EQ(std::string(fields.status().message()), c.error) << c.fields;
  }
  // Asks the iterator for a binary value directly, without going through Fields(), to reach the
  // error for text too short to hold both quotes and the b.
  Point short_binary = WithFields("w=\"b");
  FieldIterator& it = short_binary.FieldIterator();
  ASSERT_TRUE(it.Next());
  EXPECT_EQ(std::string(it.BinaryValue().status().message()), "invalid base64 string: \"\\\"b\"");
}

// An empty binary value is a value: the field is kept with no bytes, unlike a field whose value
// has no kind.
TEST_F(PointTest, BinaryValues) {
  Point p = Parse("m e=\"\"b,h=\"aGk=\"b");
  EXPECT_EQ(**p.Fields(), (Fields{{"e", Bytes{""}}, {"h", Bytes{"hi"}}}));
}

TEST_F(PointTest, TextForms) {
  // Zero nanoseconds is the Unix epoch and must be written; only the zero time, tested below, is
  // left out. The negative value checks that the size counts the sign.
  for (int64_t ns : {int64_t{-5}, int64_t{0}, int64_t{1234567890}}) {
    Point p(Slice::Own("m,t=1"), Slice::Own("f=1i"), {}, Time::FromUnixNanos(ns));
    EXPECT_EQ(p.String(), "m,t=1 f=1i " + std::to_string(ns));
    EXPECT_EQ(p.StringSize(), static_cast<int64_t>(p.String().size()));
  }
  Point zero(Slice::Own("m"), Slice::Own("f=1i"), {}, Time());
  EXPECT_EQ(zero.String(), "m f=1i");
  EXPECT_EQ(zero.StringSize(), 6);
  // The existing x must remain, because AppendString adds to the string and does not clear it.
  std::string out = "x";
  zero.AppendString(out);
  EXPECT_EQ(out, "xm f=1i");

  Point later(Slice::Own("m"), Slice::Own("f=1i"), {}, Time::FromUnixNanos(1'900'000'000));
  Point earlier(Slice::Own("m"), Slice::Own("f=1i"), {}, Time::FromUnixNanos(-1'900'000'000));
  EXPECT_EQ(later.PrecisionString("s"), "m f=1i 1");
  // The fraction is cut toward zero on both sides of the epoch, so -1.9 s gives -1 and not -2.
  EXPECT_EQ(earlier.PrecisionString("s"), "m f=1i -1");
  EXPECT_EQ(later.PrecisionString("ms"), "m f=1i 1900");
  // The precision "w" leaves the nanoseconds undivided.
  EXPECT_EQ(later.PrecisionString("w"), "m f=1i 1900000000");
}

TEST_F(PointTest, TagsAndKeys) {
  Point p = Parse("m\\ x,a\\ b=1,c=2\\,3 f=1");
  EXPECT_EQ(p.Name(), "m x");
  EXPECT_TRUE(p.HasTag("a b"));
  // Lookups use the unescaped key; the escaped spelling from the text does not match.
  EXPECT_FALSE(p.HasTag("a\\ b"));
  EXPECT_THAT(p.Tags(), ElementsAre(Tag{"a b", "1"}, Tag{"c", "2,3"}));
  std::vector<std::string> seen;
  p.ForEachTag([&](std::string_view k, std::string_view v) {
    seen.push_back(std::string(k) + "=" + std::string(v));
    // Answering false after the first tag must end the walk, so c is not seen.
    return false;
  });
  EXPECT_THAT(seen, ElementsAre("a b=1"));

  // Adding a key that exists does not replace it: both a b tags appear in the new key.
  p.AddTag("a b", "9");
  EXPECT_EQ(p.Key(), "m\\ x,a\\ b=1,a\\ b=9,c=2\\,3");
  // SetTags keeps the order given, z before k, and the tag with an empty value does not enter the
  // key.
  p.SetTags({Tag{"z", "1"}, Tag{"y", ""}, Tag{"k", "v"}});
  EXPECT_EQ(p.Key(), "m\\ x,z=1,k=v");
  // The comma in the new name must be escaped, or the rest of the name would read as a tag. The
  // tags are carried over.
  p.SetName("n,1");
  EXPECT_EQ(p.Key(), "n\\,1,z=1,k=v");
  EXPECT_FALSE(Point().HasTag("a"));
}

// VisitTags gives what Tags() gives, whether the tags come from the key or
// from tags set on the point (an empty value is kept there).
TEST_F(PointTest, VisitTagsFollowsTags) {
  auto visited = [](const Point& p) {
    std::vector<Tag> out;
    p.VisitTags([&](std::string_view k, std::string_view v) {
      out.push_back(Tag{std::string(k), std::string(v)});
    });
    return out;
  };
  for (const char* line : {"m f=1", "m\\ x,a\\ b=1,c=2\\,3 f=1", "m,b=2,a=1 f=1"}) {
    Point p = Parse(line);
    // Tags() is called on a copy because it fills the cache; p itself keeps none, so the visit
    // really walks the key.
    EXPECT_EQ(visited(p), Point(p).Tags()) << line;
    // AddTag leaves the tags cached, so from here on the visit reads the cache, including e with
    // its empty value.
    p.AddTag("e", "");
    EXPECT_EQ(visited(p), p.Tags()) << line;
  }
  Point p = Parse("m,a=1 f=1");
  // The key now holds only z, so seeing y shows that the visit used the cached tags.
  p.SetTags({Tag{"z", "1"}, Tag{"y", ""}});
  EXPECT_THAT(visited(p), ElementsAre(Tag{"z", "1"}, Tag{"y", ""}));
}

// Only tag keys and values that hold a backslash are unescaped; the others
// are given as they stand, in keys where some tags hold escapes and some do
// not.
TEST_F(PointTest, TagsOfKeysWithSomeEscapes) {
  struct TagsCase {
    std::string line;
    std::vector<Tag> tags;
  };
  const std::vector<TagsCase> cases = {
      {"m,a=1,b=2 f=1", {{"a", "1"}, {"b", "2"}}},
      {"m\\ x,a=1,b=2 f=1", {{"a", "1"}, {"b", "2"}}},  // the measurement's escape only
      {"m,a\\ b=1,c=2\\,3,d=plain f=1", {{"a b", "1"}, {"c", "2,3"}, {"d", "plain"}}},
      {"m,e\\=k=v\\=w,f=x\\y f=1", {{"e=k", "v=w"}, {"f", "x\\y"}}},  // a backslash before y stays
      {"m,region=eu\\ central,host=web-01.prod.example.com f=1",
       {{"host", "web-01.prod.example.com"}, {"region", "eu central"}}},
  };
  for (const TagsCase& c : cases) {
    Point p = Parse(c.line);
    std::vector<Tag> visited;
    // The visit comes before Tags(), while nothing is cached, so it exercises the unescaping in
    // the key walk.
    p.VisitTags([&](std::string_view k, std::string_view v) {
      visited.push_back(Tag{std::string(k), std::string(v)});
    });
    EXPECT_EQ(visited, c.tags) << c.line;
    EXPECT_EQ(p.Tags(), c.tags) << c.line;
  }
}

// An empty key gives the FNV-1a starting value, the same number that HashID writes in decimal. The
// other two are the well-known results for "a" and "foobar".
TEST_F(PointTest, HashIdIsFnv1a) {
  EXPECT_EQ(Point().HashID(), 0xcbf29ce484222325u);
  EXPECT_EQ(Point(Slice::Own("a"), {}, {}, Time()).HashID(), 0xaf63dc4c8601ec8cu);
  EXPECT_EQ(Point(Slice::Own("foobar"), {}, {}, Time()).HashID(), 0x85944171f73967e8u);
}

TEST_F(PointTest, Round) {
  Point p(Slice::Own("m"), Slice::Own("f=1i"), {}, Time::FromUnixNanos(1'500'000'000));
  // 1.5 s lies exactly halfway and goes up to 2 s. The next line checks that RoundedString left
  // the point alone.
  EXPECT_EQ(p.RoundedString(absl::Seconds(1)), "m f=1i 2000000000");
  EXPECT_EQ(p.UnixNano(), 1'500'000'000);
  p.Round(absl::Seconds(1));
  EXPECT_EQ(p.UnixNano(), 2'000'000'000);
  // One nanosecond below halfway goes down to 1 s.
  p.SetTime(Time::FromUnixNanos(1'499'999'999));
  p.Round(absl::Seconds(1));
  EXPECT_EQ(p.UnixNano(), 1'000'000'000);
  p.Round(absl::ZeroDuration());
  EXPECT_EQ(p.UnixNano(), 1'000'000'000);
  // Counted from year 1, a whole number of days before the epoch: a week
  // boundary is not the epoch's (which fell on a Thursday).
  p.SetTime(Time::FromUnixNanos(0));
  p.Round(absl::Hours(24 * 7));
  // The first day of year 1 is a Monday, so weeks start on Mondays. The Thursday epoch is 3 days
  // past one, less than half of 7, and rounds back by 3 days.
  EXPECT_EQ(p.UnixNano(), -3 * 24 * 3600 * int64_t{1'000'000'000});
}

TEST_F(PointTest, Split) {
  Point p(Slice::Own("m"), Slice::Own("a=1i,b=\"x,y\",c=[1i,2i],d=t"), {}, Time::FromUnixNanos(5));
  // Key "m", time "5": a budget of 12 - 1 - 1 - 2 = 8 bytes of fields.
  std::vector<std::string> parts;
  for (const Point& part : p.Split(12)) parts.push_back(part.String());
  // The array field is 9 bytes against a budget of 8, so it stands alone and its point is 13 bytes
  // long, over the requested 12.
  EXPECT_THAT(parts, ElementsAre("m a=1i 5", "m b=\"x,y\" 5", "m c=[1i,2i] 5", "m d=t 5"));
  parts.clear();
  for (const Point& part : p.Split(20)) parts.push_back(part.String());
  // With a budget of 20 - 4 = 16 bytes, the first two fields take 12 and the last two take 13.
  EXPECT_THAT(parts, ElementsAre("m a=1i,b=\"x,y\" 5", "m c=[1i,2i],d=t 5"));
  EXPECT_EQ(p.Split(1000).size(), 1u);
  Point untimed(Slice::Own("m"), Slice::Own("a=1i,b=2i"), {}, Time());
  // The text is longer than 3 bytes, yet a point without a time is not split.
  EXPECT_EQ(untimed.Split(3).size(), 1u);
}

TEST_F(PointTest, BinaryForm) {
  Point p(Slice::Own("m,t=1"), Slice::Own("f=1i"), {}, Time::FromUnixNanos(-1'500'000'001));
  absl::StatusOr<std::string> bytes = p.MarshalBinary();
  ASSERT_TRUE(bytes.ok()) << bytes.status();
  // Two 4-byte lengths, a 5-byte key, 4 bytes of fields and 15 bytes of time. The time therefore
  // starts at byte 17 with its version, and the zone offset follows 1 + 8 + 4 bytes later, at 30.
  ASSERT_EQ(bytes->size(), 4 + 5 + 4 + 4 + 15u);
  EXPECT_EQ(bytes->substr(0, 9), std::string("\0\0\0\5m,t=1", 9));
  EXPECT_EQ(bytes->substr(17, 1), "\x01");
  EXPECT_EQ(bytes->substr(30, 2), "\xff\xff");  // UTC
  Point back;
  ASSERT_TRUE(back.UnmarshalBinary(*bytes).ok());
  EXPECT_EQ(back.String(), p.String());
  EXPECT_EQ(back.Time(), p.Time());

  // A zone offset with seconds needs the second version.
  Point zoned(Slice::Own("m"), Slice::Own("f=1i"), {}, Time{absl::FromUnixSeconds(9), 3600 + 30});
  bytes = zoned.MarshalBinary();
  ASSERT_TRUE(bytes.ok());
  // The offset of 3630 s is stored as 60 minutes and 30 seconds; the seconds add the sixteenth
  // byte to the time.
  EXPECT_EQ(bytes->size(), 4 + 1 + 4 + 4 + 16u);
  ASSERT_TRUE(back.UnmarshalBinary(*bytes).ok());
  EXPECT_EQ(back.Time(), zoned.Time());
  // The zero time marshals as its seconds since year 1: zero.
  Point zero(Slice::Own("m"), Slice::Own("f=1i"), {}, Time());
  // The two lengths, key and fields take 13 bytes and the version one more, so the seconds start
  // at byte 14.
  EXPECT_EQ(zero.MarshalBinary()->substr(14, 8), std::string(8, '\0'));

  EXPECT_EQ(std::string(Point().MarshalBinary().status().message()),
            "point without fields is unsupported");
  EXPECT_EQ(std::string(back.UnmarshalBinary("abc").message()), "short buffer");
  // The length says 9 but a single byte follows. The explicit size of 5 is needed because the
  // literal contains zero bytes.
  EXPECT_EQ(std::string(back.UnmarshalBinary(std::string("\0\0\0\x09m", 5)).message()),
            "short buffer");
  // Here bytes still holds the zoned point, so dropping its last byte leaves 15 bytes where
  // version 2 needs 16.
  EXPECT_EQ(std::string(back.UnmarshalBinary(bytes->substr(0, bytes->size() - 1)).message()),
            "Time.UnmarshalBinary: invalid length");
}

TEST(TagsTest, Operations) {
  Tags tags = {Tag{"b", "2"}, Tag{"a", "1"}};
  // The list starts unsorted; after SetTag adds c, the whole list is in key order.
  SetTag(tags, "c", "3");
  EXPECT_THAT(tags, ElementsAre(Tag{"a", "1"}, Tag{"b", "2"}, Tag{"c", "3"}));
  // An existing key gets the new value and no second entry.
  SetTag(tags, "b", "x");
  EXPECT_EQ(GetTag(tags, "b"), "x");
  EXPECT_EQ(GetTag(tags, "q"), std::nullopt);
  EXPECT_EQ(TagsString(tags), "[{a 1} {b x} {c 3}]");
  // The size is the sum of key and value lengths: three tags of 1 + 1 bytes make 6.
  EXPECT_EQ(TagsSize(tags), 6u);
  // Equals signs and spaces are escaped in keys and values, and the tag with an empty value is
  // left out.
  EXPECT_EQ(HashKey({Tag{"k=", "v v"}, Tag{"e", ""}}), ",k\\==v\\ v");
  // The name already holds an escaped comma, which must not be escaped a second time; only the
  // space gains a backslash.
  EXPECT_EQ(MakeKey("a b\\,c", {Tag{"t", "1"}}), "a\\ b\\,c,t=1");
}

}  // namespace
}  // namespace qv::point::lineproto
