/*
 * Drives the cache with hand-advanced timers, so expiry is checked at exact ticks without waiting;
 * only the last test uses the real timer thread. Each expiry check looks at both sides of the
 * boundary: present after one tick count, gone one tick later.
 */
#include "scripthost/cache.h"

#include "gtest/gtest.h"

namespace qv::scripthost {
namespace {

// False for a closed cache as well as for a missing key.
bool Has(const Cache& c, const std::string& key) {
  auto v = c.Get(key);
  return v.ok() && v->has_value();
}

TEST(Cache, ExpiresByTheWheel) {
  struct Row {
    const char* name;
    absl::Duration ttl;
    int last_tick_present;  // still there after this many ticks, gone after one more
  };
  // From a new cache, 250 s lands in slot 49, which the wheel passes at ticks 50 and 150 before it
  // removes the entry at tick 250. 100 s lands in slot 99, first reached at tick 100, so it needs
  // no extra turn.
  const Row rows[] = {
      {"5 s", absl::Seconds(5), 4},
      {"250 s: two whole turns", absl::Seconds(250), 249},
      {"0.3 s counts as one tick", absl::Milliseconds(300), 0},
      {"100 s: exactly one turn", absl::Seconds(100), 99},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ManualTimers timers;
    auto c = NewScriptCache(timers);
    ASSERT_TRUE(c->Set("k", std::string("v"), r.ttl).ok());
    timers.Advance(absl::Seconds(r.last_tick_present));
    EXPECT_TRUE(Has(*c, "k"));
    timers.Advance(absl::Seconds(1));
    EXPECT_FALSE(Has(*c, "k"));
  }
}

TEST(Cache, SetAgainKeepsTheLatestEntry) {
  ManualTimers timers;
  auto c = NewScriptCache(timers);
  ASSERT_TRUE(c->Set("k", std::string("first"), absl::Seconds(100)).ok());
  ASSERT_TRUE(c->Set("j", int64_t{1}, absl::Seconds(3)).ok());
  ASSERT_TRUE(c->Set("i", int64_t{2}, absl::Seconds(3)).ok());
  timers.Advance(absl::Seconds(10));
  EXPECT_FALSE(Has(*c, "j"));  // both of one slot went at the same tick
  EXPECT_FALSE(Has(*c, "i"));
  ASSERT_TRUE(c->Set("k", std::string("second"), absl::Seconds(100)).ok());
  // Now at tick 105: the first entry left the wheel at tick 100, and the second, set at tick 10,
  // is due at tick 110.
  timers.Advance(absl::Seconds(95));  // past the first entry's expiry
  ASSERT_TRUE(Has(*c, "k"));
  EXPECT_EQ(**c->Get("k"), point::PlainValue("second"));
  timers.Advance(absl::Seconds(5));
  EXPECT_FALSE(Has(*c, "k"));
}

TEST(Cache, BadArgumentsAndClosed) {
  ManualTimers timers;
  EXPECT_EQ(Cache::New(absl::Seconds(1), 0, timers).status().message(), "illegal arguments");
  EXPECT_EQ(Cache::New(absl::ZeroDuration(), 10, timers).status().message(), "illegal arguments");
  auto c = NewScriptCache(timers);
  EXPECT_EQ(c->Set("k", 1.0, absl::ZeroDuration()).message(), "illegal arguments");
  c->Stop();
  c->Stop();
  EXPECT_EQ(c->Set("k", 1.0, absl::Seconds(1)).message(), "cache is closed");
  EXPECT_EQ(c->Get("k").status().message(), "cache is closed");
  timers.Advance(absl::Seconds(3));  // a stopped cache no longer ticks
}

TEST(Cache, RealTimerThread) {
  auto c = Cache::New(absl::Milliseconds(1), 4);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE((*c)->Set("k", int64_t{1}, absl::Milliseconds(2)).ok());
  // Polls instead of sleeping a fixed time, so a slow machine gets up to 2000 waits and a fast one
  // ends early.
  for (int i = 0; i < 2000 && Has(**c, "k"); ++i) absl::SleepFor(absl::Milliseconds(1));
  EXPECT_FALSE(Has(**c, "k"));
  (*c)->Stop();
}

}  // namespace
}  // namespace qv::scripthost
