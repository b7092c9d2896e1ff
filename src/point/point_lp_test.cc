// The direct line-protocol writer against the general conversion it stands
// in for (LPPoint, then the line point's text): the same text, or no text for
// the same points, on generated points that mix every kind of entry with the
// awkward cases (duplicate and empty keys, escapes, NaN and infinities, tags
// without string values, null entries, extreme times, over-long keys).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <functional>
#include <random>

#include "absl/strings/str_join.h"
#include "point/encoder.h"
#include "point/lineproto/time.h"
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

// Lists already in key order skip the sort; lists out of order, with
// repeated keys (the last field of a key kept, tags of one key in list
// order), with keys that are prefixes of others or start with bytes above
// 127 (byte order, unsigned) are sorted as before.
TEST(PointLineProto, KeysInAndOutOfOrder) {
  struct OrderCase {
    std::vector<std::pair<std::string, int64_t>> fields;
    std::vector<std::pair<std::string, std::string>> tags;
    std::string want;
  };
  const std::vector<OrderCase> cases = {
      {{{"a", 1}, {"b", 2}, {"c", 3}}, {}, "m a=1i,b=2i,c=3i 1"},
      {{{"c", 3}, {"b", 2}, {"a", 1}}, {}, "m a=1i,b=2i,c=3i 1"},
      {{{"a", 1}, {"a", 2}, {"b", 3}}, {}, "m a=2i,b=3i 1"},
      {{{"a", 1}, {"b", 2}, {"a", 3}}, {}, "m a=3i,b=2i 1"},
      {{{"b", 1}, {"b", 2}}, {}, "m b=2i 1"},
      {{{"ab", 1}, {"a", 2}, {"abc", 3}}, {}, "m a=2i,ab=1i,abc=3i 1"},
      {{{"A", 1}, {"z", 2}, {"\xc3\xa9", 3}}, {}, "m A=1i,z=2i,\xc3\xa9=3i 1"},
      {{{"\xc3\xa9", 3}, {"z", 2}, {"A", 1}}, {}, "m A=1i,z=2i,\xc3\xa9=3i 1"},
      {{{"", 1}, {"a", 2}}, {}, ""},
      {{{"f", 1}}, {{"a", "1"}, {"b", "2"}}, "m,a=1,b=2 f=1i 1"},
      {{{"f", 1}}, {{"b", "2"}, {"a", "1"}}, "m,a=1,b=2 f=1i 1"},
      {{{"f", 1}}, {{"t", "x"}, {"t", "y"}}, "m,t=x,t=y f=1i 1"},
      {{{"f", 1}}, {{"t", "y"}, {"a", "1"}, {"t", "x"}}, "m,a=1,t=y,t=x f=1i 1"},
      {{{"f", 1}}, {{"\xc3\xa9", "1"}, {"Z", "2"}, {"z", "3"}}, "m,Z=2,z=3,\xc3\xa9=1 f=1i 1"},
  };
  for (const OrderCase& c : cases) {
    Point p;
    p.SetName("m");
    p.SetUnixNano(1);
    for (const auto& [k, v] : c.tags) p.KVs().push_back(NewKV(k, v, {WithKVTagSet(true)}));
    for (const auto& [k, v] : c.fields) p.KVs().push_back(NewKV(k, v));
    EXPECT_EQ(p.LineProto(), c.want) << c.want;
    EXPECT_EQ(General(p), c.want) << c.want;
  }
}

// The room a line is written into holds the longest form of each part:
// names, keys and strings made of escaped bytes only, the longest integers,
// very long float texts, byte strings of every padding, a name whose
// backslashes are read first.
TEST(PointLineProto, LongestFormsFitTheirRoom) {
  const std::string all_escaped = ",,  ==\"\"\\\\,=\" ";
  std::vector<std::function<void(Point&)>> fill = {
      [&](Point& p) { p.SetName(all_escaped + all_escaped); },
      [&](Point& p) { p.KVs().push_back(NewKV(all_escaped, all_escaped, {WithKVTagSet(true)})); },
      [&](Point& p) { p.KVs().push_back(NewKV(all_escaped + "k", all_escaped + all_escaped)); },
      [](Point& p) { p.KVs().push_back(NewKV("i", std::numeric_limits<int64_t>::min())); },
      [](Point& p) { p.KVs().push_back(NewKV("u", std::numeric_limits<uint64_t>::max())); },
      [](Point& p) { p.KVs().push_back(NewKV("f", -std::numeric_limits<double>::max())); },
      [](Point& p) { p.KVs().push_back(NewKV("g", -std::numeric_limits<double>::denorm_min())); },
      [](Point& p) { p.KVs().push_back(NewKV("h", -2.2250738585072009e-308)); },
      [](Point& p) { p.KVs().push_back(NewKV("b0", Bytes{""})); },
      [](Point& p) { p.KVs().push_back(NewKV("b1", Bytes{"x"})); },
      [](Point& p) { p.KVs().push_back(NewKV("b2", Bytes{"xy"})); },
      [](Point& p) { p.KVs().push_back(NewKV("b3", Bytes{"xyz"})); },
      [](Point& p) { p.SetName("esc\\ aped\\,na\\me"); },
      [](Point& p) { p.SetUnixNano(lineproto::kMinTimeNanos); },
  };
  for (size_t n = 1; n <= fill.size(); ++n) {
    Point p;
    p.SetName("m");
    p.SetUnixNano(1);
    p.KVs().push_back(NewKV("first", 0.5));
    for (size_t i = 0; i < n; ++i) fill[i](p);
    const std::string want = General(p);
    ASSERT_FALSE(want.empty()) << n;
    EXPECT_EQ(p.LineProto(), want) << n;
  }
}

// The encoders load points ahead of the one they write: batches shorter and
// longer than that window, with null entries and points without a text at
// its edges, give the lines of their points, in batch and stream alike.
TEST(PointLineProto, BatchesOfEverySizeAroundTheLoadAhead) {
  auto line_point = [](int64_t v) {
    auto p = std::make_shared<Point>();
    p->SetName("cpu");
    p->KVs().push_back(NewKV("host", "web-" + std::to_string(v) + ".prod.example.com",
                             {WithKVTagSet(true)}));
    p->KVs().push_back(NewKV("v", v));
    p->KVs().push_back(NewKV("path", std::string("/a/long/path/") + std::string(v % 40, 'p')));
    p->SetUnixNano(v);
    return p;
  };
  auto no_text = std::make_shared<Point>();
  for (size_t size = 1; size <= 13; ++size) {
    for (size_t hole = 0; hole <= size; ++hole) {
      std::vector<PointRef> pts;
      std::vector<std::string> lines;
      for (size_t i = 0; i < size; ++i) {
        if (i == hole) {
          pts.push_back(i % 2 ? nullptr : no_text);
          continue;
        }
        pts.push_back(line_point(static_cast<int64_t>(i)));
        lines.push_back(pts.back()->LineProto());
      }
      auto e = GetEncoder({WithEncEncoding(Encoding::kLineProtocol)});
      auto out = e->Encode(pts);
      ASSERT_TRUE(out.ok());
      EXPECT_EQ((*out)[0], absl::StrJoin(lines, "\n")) << size << " " << hole;
      PutEncoder(std::move(e));

      e = GetEncoder({WithEncEncoding(Encoding::kLineProtocol)});
      e->EncodeV2(pts);
      std::vector<char> buf(200);
      std::string streamed;
      while (auto part = e->Next(buf)) streamed.append(*part);
      EXPECT_EQ(streamed, lines.empty() ? "" : absl::StrJoin(lines, "\n") + "\n") << size;
      PutEncoder(std::move(e));
    }
  }
}

}  // namespace
}  // namespace qv::point
