#include "feed/global_tag_list.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "point/point.h"

namespace qv::feed {
namespace {

// Keys over a two-letter alphabet: short ones collide in length, first and
// last byte all the time, and the empty key is among them.
std::string RandomKey(std::mt19937& rng) {
  std::string key(rng() % 5, 'a');
  for (char& c : key) c = "ab"[rng() % 2];
  return key;
}

point::FieldRef Entry(std::string key, std::string value, bool tag) {
  auto f = std::make_shared<point::Field>();
  f->key = std::move(key);
  f->val = std::move(value);
  f->is_tag = tag;
  return f;
}

// Points with repeated keys, null entries and null points.
std::vector<point::PointRef> RandomPoints(std::mt19937& rng) {
  std::vector<point::PointRef> pts(rng() % 150);
  for (point::PointRef& pt : pts) {
    if (rng() % 20 == 0) continue;
    pt = std::make_shared<point::Point>();
    for (size_t n = rng() % 12; n > 0; --n) {
      if (rng() % 15 == 0) {
        pt->KVs().push_back(nullptr);
      } else {
        pt->KVs().push_back(Entry(RandomKey(rng), "own", rng() % 2 == 0));
      }
    }
  }
  return pts;
}

// Unique keys, sometimes more than one lookup window holds.
point::KVs RandomTags(std::mt19937& rng) {
  std::set<std::string> keys;
  const size_t want = rng() % 8 == 0 ? 60 + rng() % 80 : rng() % 8;
  for (size_t i = 0; i < want; ++i) {
    keys.insert(rng() % 2 == 0 ? RandomKey(rng) : "k" + std::to_string(rng() % 200));
  }
  point::KVs tags;
  for (const std::string& k : keys) tags.AddTag(k, "g-" + k);
  return tags;
}

// What attaching must give: Point::CopyTags on each point alone.
std::vector<point::PointRef> Expected(const std::vector<point::PointRef>& pts,
                                      const point::KVs& tags) {
  std::vector<point::PointRef> out;
  for (const point::PointRef& pt : pts) {
    if (pt == nullptr) {
      out.push_back(nullptr);
      continue;
    }
    auto copy = std::make_shared<point::Point>();
    copy->KVs() = pt->KVs();
    copy->CopyTags(tags.vec());
    out.push_back(copy);
  }
  return out;
}

TEST(GlobalTagListTest, AttachesWhatCopyTagsWouldOverGeneratedPoints) {
  std::mt19937 rng(20261217);
  for (int round = 0; round < 60; ++round) {
    const point::KVs tags = RandomTags(rng);
    std::vector<point::PointRef> pts = RandomPoints(rng);
    const std::vector<point::PointRef> want = Expected(pts, tags);
    GlobalTagList(tags).AttachTo(pts);

    std::set<const point::Field*> records;
    for (const point::FieldRef& t : tags) records.insert(t.get());
    ASSERT_EQ(pts.size(), want.size());
    for (size_t p = 0; p < pts.size(); ++p) {
      SCOPED_TRACE(testing::Message() << "round " << round << " point " << p);
      ASSERT_EQ(pts[p] == nullptr, want[p] == nullptr);
      if (pts[p] == nullptr) continue;
      const point::KVs& got = pts[p]->KVs();
      const point::KVs& exp = want[p]->KVs();
      ASSERT_EQ(got.Len(), exp.Len());
      for (size_t i = 0; i < got.Len(); ++i) {
        ASSERT_EQ(got[i] == nullptr, exp[i] == nullptr) << "entry " << i;
        if (got[i] == nullptr) continue;
        EXPECT_TRUE(got[i]->Equal(*exp[i])) << "entry " << i << ": " << got[i]->String()
                                            << " want " << exp[i]->String();
        // Every record is the point's own: none is shared with another point
        // or with the list.
        if (exp[i]->is_tag && std::get<std::string>(exp[i]->val) != "own") {
          EXPECT_TRUE(records.insert(got[i].get()).second) << "entry " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace qv::feed
