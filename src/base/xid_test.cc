/*
 * Tests ids at three levels: the prefixed text from XID, the raw bytes from NewRawXID and the text
 * from EncodeXID. Fixed byte arrays pin the encoding, and chosen seconds pin the byte layout and
 * the sort order. The counter is shared by the process and starts at a random value, so the layout
 * test compares two counters with each other rather than with a constant.
 */
#include "base/xid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "re2/re2.h"

namespace qv::base {
namespace {

TEST(XID, IsThePrefixThenTwentyBase32Characters) {
  for (const char* prefix : {"iu_", "qv_", "dtst_", "kv_config_", ""}) {
    const std::string id = XID(prefix);
    EXPECT_TRUE(RE2::FullMatch(id, std::string(prefix) + "[0-9a-v]{20}")) << id;
  }
  // Both calls may fall in the same second; the counter then tells the ids apart.
  EXPECT_NE(XID("iu_"), XID("iu_"));
}

// Expected texts from coreutils `basenc --base32hex`, lower-cased, padding cut.
TEST(XID, EncodesAsUnpaddedBase32Hex) {
  struct Case {
    RawXID id;
    const char* want;
  };
  // Twenty characters hold 100 bits for the id's 96, so the last one carries one real bit and four
  // zeros: "g" (16) when the final byte is odd, "0" when it is even.
  const Case cases[] = {
      {{}, "00000000000000000000"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       "vvvvvvvvvvvvvvvvvvvg"},
      {{0x4d, 0x88, 0xe1, 0x5b, 0x60, 0xf4, 0x86, 0xe4, 0x28, 0x41, 0x2d, 0xc9},
       "9m4e2mr0ui3e8a215n4g"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "041061050o3gg28a1c60"},
      {{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "g000000000000000000g"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeXID(c.id), c.want);
}

TEST(XID, LaysOutSecondsMachinePidAndCounter) {
  const RawXID a = NewRawXID(0x01020304);
  const RawXID b = NewRawXID(0xa0b0c0d0);
  EXPECT_EQ(a[0], 0x01);
  EXPECT_EQ(a[1], 0x02);
  EXPECT_EQ(a[2], 0x03);
  EXPECT_EQ(a[3], 0x04);
  EXPECT_EQ(b[0], 0xa0);
  EXPECT_EQ(b[3], 0xd0);
  // Machine and process bytes stay; the 3-byte counter grows by one (mod 2^24).
  for (int i = 4; i < 9; ++i) EXPECT_EQ(a[i], b[i]) << i;
  const auto counter = [](const RawXID& x) { return x[9] << 16 | x[10] << 8 | x[11]; };
  // The mask covers the wrap: after 0xffffff the next counter reads 0.
  EXPECT_EQ(counter(b), (counter(a) + 1) & 0xffffff);
}

TEST(XID, LaterSecondsSortLater) {
  const uint32_t now = static_cast<uint32_t>(time(nullptr));
  // 255 to 256 carries into the next byte, and 0x7fffffff to 0x80000000 would turn negative if the
  // seconds were signed.
  const std::pair<uint32_t, uint32_t> pairs[] = {
      {0, 1}, {255, 256}, {0xffffff, 0x1000000}, {0x7fffffff, 0x80000000}, {now, now + 1}};
  for (const auto& [earlier, later] : pairs) {
    // The later id is made first, so its counter is the smaller one.
    const std::string b = EncodeXID(NewRawXID(later));
    const std::string a = EncodeXID(NewRawXID(earlier));
    EXPECT_LT(a, b) << earlier << " vs " << later;
  }
}

TEST(XID, UniqueAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kEach = 5000;
  // Sized up front and not resized later; each thread appends only to its own inner vector, so no
  // lock is needed.
  std::vector<std::vector<std::string>> made(kThreads);
  {
    // jthread joins in its destructor, so leaving this scope waits for every thread before the ids
    // are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) made[t].push_back(XID("qv_"));
      });
    }
  }
  std::set<std::string> all;
  for (const auto& ids : made) all.insert(ids.begin(), ids.end());
  // A duplicate would collapse in the set and leave fewer than 40000.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace qv::base
