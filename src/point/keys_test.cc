/*
 * Pins the observable results of key sets, enum names and Go-style text formatting. The hash
 * covers the names in sorted order and is kept until a change to the set of names makes it stale,
 * which the tests read from the "hashed:" line of the printed text. The enum and format tests
 * stand alone and compare exact strings.
 */
#include "point/keys.h"

#include <gtest/gtest.h>

#include "base/go_float.h"
#include "base/go_quote.h"
#include "point/enums.h"

namespace qv::point {
namespace {

Keys Set(std::initializer_list<const char*> names) {
  Keys ks;
  for (auto n : names) ks.Add(NewKey(n, KeyType::S));
  return ks;
}

TEST(Keys, HashIsFnv1aOfSortedNames) {
  // With no names there are no bytes to mix in, so the result is the FNV-1a 64-bit start value.
  EXPECT_EQ(Keys().Hash(), 14695981039346656037ULL);
  EXPECT_EQ(Set({"a"}).Hash(), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(Set({"foobar"}).Hash(), 0x85944171f73967e8ULL);
  Keys x = Set({"c", "ab"}), y = Set({"ab", "c"});
  EXPECT_EQ(x.Hash(), y.Hash());
  EXPECT_EQ(x.Arr()[0]->Name(), "ab");
  // Names are hashed without a separator: both sets feed the bytes "abc" and so share one hash.
  EXPECT_EQ(Set({"ab", "c"}).Hash(), Set({"a", "bc"}).Hash());
}

TEST(Keys, AddAndDelKeepOrInvalidateTheHash) {
  Keys ks = Set({"b", "a"});
  uint64_t h = ks.Hash();
  ks.Add(NewKey("a", KeyType::I));
  EXPECT_EQ(ks.Len(), 2u);
  EXPECT_NE(ks.Pretty().find("hashed: true"), std::string::npos);
  ks.Del(Key("zz", KeyType::X));
  EXPECT_NE(ks.Pretty().find("hashed: true"), std::string::npos);
  ks.Add(NewKey("c", KeyType::I));
  EXPECT_NE(ks.Hash(), h);
  ks.Del(Key("c", KeyType::I));
  // Removing "c" brings the first value back, so the hash depends on the present names and not on
  // past edits.
  EXPECT_EQ(ks.Hash(), h);
  EXPECT_TRUE(ks.Has(Key("a", KeyType::F)));
  EXPECT_FALSE(ks.Has(Key("c", KeyType::F)));
}

TEST(Keys, Pretty) {
  Keys ks;
  ks.Add(NewKey("time", KeyType::I));
  EXPECT_EQ(ks.Pretty(), "   I: \"time\"\n-----\nhashed: false");
  ks.Add(NewKey("a\"b", KeyType::NIL));
  // Called for its effect: afterwards the keys print in name order and the flag reads true.
  ks.Hash();
  EXPECT_EQ(ks.Pretty(), " NIL: \"a\\\"b\"\n   I: \"time\"\n-----\nhashed: true");
}

TEST(Enums, NamesAndNumbers) {
  EXPECT_EQ(String(KeyType::NIL), "NIL");
  EXPECT_EQ(String(MetricType::COUNT), "COUNT");
  EXPECT_EQ(String(MetricType::EXPONENTIAL_HISTOGRAM_START_TIME),
            "EXPONENTIAL_HISTOGRAM_START_TIME");
  // A number without a name prints as decimal digits, negative ones included.
  EXPECT_EQ(String(static_cast<MetricType>(7)), "7");
  EXPECT_EQ(String(static_cast<KeyType>(-3)), "-3");
  EXPECT_EQ(MetricTypeValue("HISTOGRAM_BUCKET_BOUNDS"), MetricType::HISTOGRAM_BUCKET_BOUNDS);
  EXPECT_EQ(MetricTypeValue("count"), std::nullopt);
  EXPECT_EQ(KeyTypeValue("A"), KeyType::A);
}

TEST(GoFormat, Quote) {
  EXPECT_EQ(base::Quote("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(base::Quote("x\ny\t\x01\x7f"), R"("x\ny\t\x01\x7f")");
  EXPECT_EQ(base::Quote("caf\xc3\xa9 \xff"), "\"caf\xc3\xa9 \\xff\"");
  EXPECT_EQ(base::Quote("\xc2\x85"), R"("\u0085")");
  EXPECT_EQ(base::Quote(""), R"("")");
}

TEST(GoFormat, FloatG) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {1.5, "1.5"},
      {100000, "100000"},
      {1e6, "1e+06"},
      {1.5e-5, "1.5e-05"},
      {0.0001, "0.0001"},
      {123456789.0, "1.23456789e+08"},
      {1234567.0, "1.234567e+06"},
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {-2.5e-300, "-2.5e-300"},
      {123.456, "123.456"},
  };
  // The table brackets both switches to exponent form: 100000 stays plain but 1e6 does not, and
  // 0.0001 stays plain but 1.5e-5 does not.
  for (auto [v, want] : cases) EXPECT_EQ(base::FormatFloatV(v), want) << want;
  EXPECT_EQ(base::FormatFloatV(1.0 / 0.0), "+Inf");
  EXPECT_EQ(base::FormatFloatV(-1.0 / 0.0), "-Inf");
  EXPECT_EQ(base::FormatFloatV(0.0 / 0.0), "NaN");
}

}  // namespace
}  // namespace qv::point
