// The direct line-protocol writer against the general conversion it stands
// in for (LPPoint, then the line point's text): the same text, or no text for
// the same points, on generated points that mix every kind of entry with the
// awkward cases (duplicate and empty keys, escapes, NaN and infinities, tags
// without string values, null entries, extreme times, over-long keys).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "point/encoder.h"
#include "point/point.h"

namespace qv::point {
namespace {

std::string General(const Point& p) {
  auto lp = p.LPPoint();
  return lp.ok() ? lp->String() : std::string();
}

std::string Word(std::mt19937& rng) {
  static const std::vector<std::string> kWords = {
      "a",           "b",     "host", "cpu", "",  "a b", "a,b", "a=b", "q\"u",
      "back\\slash", "tab\t", "\\ ",  "\\,", "é", "zz",  "A",   "b"};
  return kWords[rng() % kWords.size()];
}

FieldRef RandomEntry(std::mt19937& rng) {
  std::string key = Word(rng);
  switch (rng() % 16) {
    case 0:
      return NewKV(key, Word(rng), {WithKVTagSet(true)});
    case 1:
      return NewKV(key, int64_t{7}, {WithKVTagSet(true)});  // a tag without a string
    case 2:
      return NewKV(key, static_cast<int64_t>(rng()) - (1 << 30));
    case 3:
      return NewKV(key, std::numeric_limits<int64_t>::min());
    case 4:
      return NewKV(key, uint64_t{rng()} << 32);
    case 5: {
      const double kFloats[] = {0.0,
                                -0.0,
                                1.5,
                                1e21,
                                1e-7,
                                123456789.125,
                                1e300,
                                std::nan(""),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};
      return NewKV(key, kFloats[rng() % std::size(kFloats)]);
    }
    case 6:
      return NewKV(key, rng() % 2 == 0);
    case 7:
      return NewKV(key, Word(rng) + "\"\\" + Word(rng));
    case 8:
      return NewKV(key, Bytes{Word(rng)});
    case 9: {
      auto f = NewKV(key, Bytes{});
      f->val = FieldVal(std::in_place_index<kValD>, std::nullopt);
      return f;
    }
    case 10:
      return NewKV(key, std::vector<int64_t>{1, -2});
    case 11:
      return NewKV(key, PlainValue(PlainMap{{"x", int64_t{1}}}));
    case 12:
      return NewKV(key, nullptr);
    case 13:
      return nullptr;
    default:
      return NewKV(key, Word(rng), {WithKVTagSet(true)});
  }
}

TEST(PointLineProto, MatchesTheGeneralConversion) {
  std::mt19937 rng(32);
  const int64_t kTimes[] = {0,
                            1,
                            -1,
                            1700000000000000000,
                            std::numeric_limits<int64_t>::max(),
                            std::numeric_limits<int64_t>::min(),
                            std::numeric_limits<int64_t>::min() + 1,
                            std::numeric_limits<int64_t>::min() + 2,
                            std::numeric_limits<int64_t>::max() - 1};
  const std::string kNames[] = {"m", "", "with space", "a,b", "esc\\ aped", "back\\\\", "x=y"};
  int written = 0;
  for (int i = 0; i < 4000; ++i) {
    Point p;
    p.SetName(kNames[rng() % std::size(kNames)]);
    p.SetUnixNano(kTimes[rng() % std::size(kTimes)]);
    const int n = static_cast<int>(rng() % 9);
    for (int k = 0; k < n; ++k) p.KVs().push_back(RandomEntry(rng));
    const std::string want = General(p);
    ASSERT_EQ(p.LineProto(), want) << "point " << i << ": " << p.Pretty();
    std::string appended = "prefix";
    ASSERT_EQ(p.AppendLineProto(appended), !want.empty());
    ASSERT_EQ(appended, "prefix" + want);
    ASSERT_EQ(p.LPSize(), want.size());
    written += !want.empty();
  }
  EXPECT_GT(written, 400);  // the generator must not only make points without a text
}

TEST(PointLineProto, OverLongKeysHaveNoText) {
  for (size_t len : {65520u, 65526u, 65527u, 65531u, 65532u, 70000u}) {
    Point p;
    p.SetName(std::string(len, 'm'));
    p.KVs().push_back(NewKV("f", int64_t{1}));
    p.KVs().push_back(NewKV("tag", "v", {WithKVTagSet(true)}));
    p.SetUnixNano(1);
    EXPECT_EQ(p.LineProto(), General(p)) << len;
  }
}

TEST(PointLineProto, BatchJoinsLinesAndSkipsPointsWithoutText) {
  auto good = [](int64_t v) {
    auto p = std::make_shared<Point>();
    p->SetName("m");
    p->KVs().push_back(NewKV("f", v));
    p->SetUnixNano(5);
    return p;
  };
  auto bad = std::make_shared<Point>();
  bad->SetName("m");
  std::vector<PointRef> pts = {bad, good(1), nullptr, bad, good(2), bad};
  auto e = GetEncoder({WithEncEncoding(Encoding::kLineProtocol)});
  auto out = e->Encode(pts);
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0], "m f=1i 5\nm f=2i 5");
  PutEncoder(std::move(e));

  std::vector<PointRef> none = {bad, bad};
  e = GetEncoder({WithEncEncoding(Encoding::kLineProtocol)});
  out = e->Encode(none);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ((*out)[0], "");
  PutEncoder(std::move(e));
}

}  // namespace
}  // namespace qv::point
