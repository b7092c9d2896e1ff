/*
 * Tests the writer in two ways. Tables compare field sections, error messages and whole lines with
 * exact expected text. Then a seeded generator builds random points, which are written, parsed and
 * compared with what went in. The generator draws only values that the text can give back
 * unchanged, so every difference counts as a failure.
 */
#include "point/lineproto/writer.h"

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "point/lineproto/parser.h"

namespace qv::point::lineproto {
namespace {

// Gives the error message in place of the text on failure, so that one expected string per case
// covers both outcomes.
std::string Section(const Fields& fields) {
  std::string out;
  absl::Status s = MarshalFields(fields, out);
  return s.ok() ? out : std::string(s.message());
}

TEST(WriterTest, FieldSections) {
  struct Case {
    Fields fields;
    std::string section;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Fields are listed out of key order in places to show that the output is sorted. The float
  // 0.1f, widened to double, shows the digits of the widened value and not 0.1. A null in a mixed
  // list disappears with its comma, while null bytes in a byte-string list leave an empty place
  // before the comma.
  const std::vector<Case> cases = {
      {{{"b", int64_t{1}}, {"a", std::string("x\"y\\z\n")}}, "a=\"x\\\"y\\\\z\n\",b=1i"},
      {{{"k ,=\"", true}}, "k\\ \\,\\=\\\"=true"},
      {{{"u", uint64_t{18446744073709551615u}}, {"i", int64_t{-9}}, {"f", false}},
       "f=false,i=-9i,u=18446744073709551615u"},
      {{{"e", 1e21}}, "e=1000000000000000000000"},
      {{{"f", static_cast<double>(0.1f)}}, "f=0.10000000149011612"},
      {{{"f", 0.1}, {"g", -2.5e-7}}, "f=0.1,g=-0.00000025"},
      {{{"a", std::vector<int64_t>{}},
        {"b", std::vector<double>{}},
        {"c", std::vector<std::string>{}},
        {"d", std::vector<AnyElement>{std::monostate{}}}},
       "a=[],b=[],c=[],d=[]"},
      {{{"m", std::vector<AnyElement>{int64_t{1}, std::string("x"), true, std::monostate{},
                                      uint64_t{2}, 1.5, Bytes{"hi"}, Bytes::Null()}}},
       "m=[1i,\"x\",true,2u,1.5,\"aGk=\"b]"},
      {{{"l", std::vector<double>{nan, inf, -inf, 1}}}, "l=[NaN,+Inf,-Inf,1]"},
      {{{"n", Bytes::Null()}, {"o", std::monostate{}}, {"p", Bytes{""}}}, "n=,o=,p=\"\"b"},
      {{{"q", std::vector<Bytes>{Bytes::Null(), Bytes{"hi"}}}}, "q=[,\"aGk=\"b]"},
      {{{"s", std::vector<std::string>{"a\"", "b,c"}},
        {"t", std::vector<bool>{true, false}},
        {"v", std::vector<uint64_t>{1, 2}}},
       "s=[\"a\\\"\",\"b,c\"],t=[true,false],v=[1u,2u]"},
      {{{"x", UnknownType{"map[string]interface {}"}}}, "unknown type map[string]interface {}"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Section(c.fields), c.section);
}

TEST(WriterTest, NewPointChecks) {
  struct Case {
    Fields fields;
    Time time;
    std::string error;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each case breaks one rule and is otherwise valid. The long key has 65531 bytes, which with the
  // one-byte name and the 4 added makes 65536. The earliest allowed time less one nanosecond is
  // still exact as an absl::Time, so the range check sees it as outside.
  const std::vector<Case> cases = {
      {{}, Time(), "point without fields is unsupported"},
      {{{"f", 1.0}},
       Time{absl::FromUnixNanos(kMinTimeNanos) - absl::Nanoseconds(1), {}},
       "time outside range -9223372036854775806 - 9223372036854775806"},
      {{{"f", nan}}, Time(), "NaN is an unsupported value for field f"},
      {{{"f", -inf}}, Time(), "+/-Inf is an unsupported value for field f"},
      {{{"", 1.0}}, Time(), "all fields must have non-empty names"},
      {{{std::string(65535 - 4, 'k'), 1.0}}, Time(), "max key length exceeded: 65536 > 65535"},
      {{{"x", UnknownType{"map[string]string"}}}, Time(), "unknown type map[string]string"},
  };
  for (const Case& c : cases) {
    absl::StatusOr<Point> p = NewPoint("m", {}, c.fields, c.time);
    // A point accepted by mistake has an empty status message, so it fails this comparison too.
    EXPECT_EQ(std::string(p.status().message()), c.error);
  }
}

// Covers the escapes for space, comma and "=" in names and tags, and a line with and without its
// timestamp.
TEST(WriterTest, NewPointText) {
  absl::StatusOr<Point> p = NewPoint("cpu load,x", {Tag{"host", "a b"}, Tag{"k=", "v,w"}},
                                     {{"f", 1.0}}, Time::FromUnixNanos(42));
  ASSERT_TRUE(p.ok()) << p.status();
  EXPECT_EQ(p->String(), "cpu\\ load\\,x,host=a\\ b,k\\==v\\,w f=1 42");
  absl::StatusOr<Point> untimed = NewPoint("m", {}, {{"f", 1.0}}, Time());
  EXPECT_EQ(untimed->String(), "m f=1");
}

// Random points written and parsed back give the same name, tags, fields and
// time. Names and keys avoid the bytes the format cannot carry there (LF,
// backslash, brackets in field keys, a leading "#" or whitespace).
class RoundTrip {
 public:
  // The fixed seed makes a failing round come back when the test is run again.
  explicit RoundTrip(uint32_t seed) : rng_(seed) {}

  // Draws single bytes, so the two bytes of a UTF-8 letter in the alphabet can come apart and give
  // text that is not valid UTF-8. The length lies between min and max, both included.
  std::string Text(size_t min, size_t max, std::string_view alphabet) {
    std::string s(Int(min, max), ' ');
    for (char& c : s) c = alphabet[Int(0, alphabet.size() - 1)];
    return s;
  }
  // Both bounds are included, which is why callers index with size() - 1 as the upper one.
  size_t Int(size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(rng_); }
  // Every result is finite, as NewPoint refuses infinities and a NaN would not equal itself when
  // compared. Case 0 gives fractions with long digit strings. Case 1 stays below 2^32 * 2^950 =
  // 2^982, under the double limit of about 2^1024. Case 2 runs from -2^-1074, the smallest
  // subnormal, to -2^926.
  double Double() {
    switch (Int(0, 3)) {
      case 0:
        return static_cast<double>(static_cast<int64_t>(rng_())) / 7;
      case 1:
        return std::ldexp(static_cast<double>(rng_()), static_cast<int>(Int(0, 1950)) - 1000);
      case 2:
        return -std::ldexp(1.0, static_cast<int>(Int(0, 2000)) - 1074);
      default:
        return static_cast<double>(Int(0, 10));
    }
  }

  FieldValue Value() {
    static constexpr std::string_view kAny = "ab ,=\"\\\n[]{}#x\t\xc3\xa9";
    // The length 5 is given because the text starts with a NUL, at which a length taken from the
    // literal would stop. The literal is split so that "ab" is not read as more hex digits of
    // \xff.
    auto bytes = [&] {
      return Bytes{Text(0, 8,
                        std::string_view("\0\x01\xff"
                                         "ab",
                                         5))};
    };
    // At least one element: an empty list is written "[]" whatever its element type, so its type
    // could not be read back. Nulls are not drawn for a like reason, as null bytes and no value
    // both write nothing.
    size_t n = Int(1, 4);
    switch (Int(0, 11)) {
      case 0:
        // Two 32-bit draws fill all 64 bits, so negative and very large numbers both occur.
        return static_cast<int64_t>(rng_() << 32 | rng_());
      case 1:
        return static_cast<uint64_t>(rng_() << 32 | rng_());
      case 2:
        return Double();
      case 3:
        return Int(0, 1) == 1;
      case 4:
        return Text(0, 12, kAny);
      case 5:
        return bytes();
      case 6: {
        std::vector<int64_t> v(n);
        // Shifts the draw to -2^30 up to 3 * 2^30 - 1, so about a quarter of the elements are
        // negative.
        for (auto& e : v) e = static_cast<int64_t>(rng_()) - (1 << 30);
        return v;
      }
      case 7: {
        std::vector<uint64_t> v(n);
        for (auto& e : v) e = rng_();
        return v;
      }
      case 8: {
        std::vector<double> v(n);
        for (auto& e : v) e = Double();
        return v;
      }
      case 9: {
        std::vector<bool> v(n);
        // Set by index because the elements of vector<bool> are proxies, to which the auto& of the
        // other cases cannot bind.
        for (size_t i = 0; i < n; ++i) v[i] = Int(0, 1);
        return v;
      }
      case 10: {
        std::vector<std::string> v(n);
        for (auto& e : v) e = Text(0, 6, kAny);
        return v;
      }
      default: {
        std::vector<Bytes> v(n);
        for (auto& e : v) e = bytes();
        return v;
      }
    }
  }

 private:
  std::mt19937 rng_;
};

TEST(WriterTest, ParseOfWriteGivesThePointBack) {
  EnableUintSupport();
  RoundTrip gen(20261215);
  constexpr std::string_view kName = "abc ,=\"xyz\xc3\xa9";
  constexpr std::string_view kFieldKey = "fgh ,=\"q";
  for (int round = 0; round < 2000; ++round) {
    // The fixed first letter keeps the name from being empty or starting with a space, comma or
    // quote.
    std::string name = "m" + gen.Text(0, 6, kName);
    Tags tags;
    for (size_t i = 0, n = gen.Int(0, 4); i < n; ++i) {
      SetTag(tags, gen.Text(1, 5, kName), gen.Text(1, 5, kName));
    }
    Fields fields;
    for (size_t i = 0, n = gen.Int(1, 5); i < n; ++i) {
      // A key drawn twice keeps the later value. With at least one draw the fields are never
      // empty, which NewPoint would refuse.
      fields.insert_or_assign(gen.Text(1, 5, kFieldKey), gen.Value());
    }
    // About one round in four has no time. The others lie between -2^61 and 2^61 nanoseconds, well
    // inside the allowed range and centuries away from the zero instant.
    Time time = gen.Int(0, 3) == 0
                    ? Time()
                    : Time::FromUnixNanos(static_cast<int64_t>(gen.Int(0, 1ull << 62)) -
                                          (int64_t{1} << 61));
    absl::StatusOr<Point> written = NewPoint(name, tags, fields, time);
    ASSERT_TRUE(written.ok()) << written.status();
    const std::string text = written->String();
    std::vector<Point> parsed;
    // Stands in for the time when the line carries none, so an untimed point is expected back with
    // 7 ns.
    Time default_time = Time::FromUnixNanos(7);
    absl::Status s = ParsePointsWithPrecision(text, default_time, "ns", &parsed);
    ASSERT_TRUE(s.ok()) << s << "\n" << text;
    // String values may contain line feeds, so this also checks that one inside quotes does not
    // split the line into two points.
    ASSERT_EQ(parsed.size(), 1u) << text;
    Point& back = parsed[0];
    EXPECT_EQ(back.Name(), name) << text;
    // The parser orders tags by their escaped keys, the writer's caller by
    // the plain ones; the sets are the same.
    EXPECT_EQ(TagsMap(back.Tags()), TagsMap(tags)) << text;
    absl::StatusOr<Fields*> got = back.Fields();
    ASSERT_TRUE(got.ok()) << got.status() << "\n" << text;
    // Comparing variants compares the kind as well as the number, so a signed 1 read back as
    // unsigned or as a double fails.
    EXPECT_EQ(**got, fields) << text;
    EXPECT_EQ(back.Time(), time.IsZero() ? default_time : time) << text;
  }
}

}  // namespace
}  // namespace qv::point::lineproto
