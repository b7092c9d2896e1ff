/*
 * Feeds ProbeTimeout texts on and around both range limits and compares the duration it settles
 * on.
 */
#include "dialtest/probe_timeout.h"

#include <gtest/gtest.h>

namespace qv::dialtest {
namespace {

TEST(ProbeTimeout, TakesOnlyTimeoutsInRange) {
  const absl::Duration fallback = absl::Seconds(30);
  struct Case {
    const char* text;
    absl::Duration want;
  };
  // 5m sits on the upper limit and is kept, 5m1s is just past it.
  for (const Case& c : {
           Case{"", fallback},
           Case{"10s", absl::Seconds(10)},
           Case{"5m", kMaxProbeTimeout},
           Case{"0s", fallback},
           Case{"-1s", fallback},
           Case{"5m1s", fallback},
           Case{"1h", fallback},
           Case{"596h", fallback},
       }) {
    absl::StatusOr<absl::Duration> got = ProbeTimeout("HTTP", c.text, fallback);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.status();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // Text that is no duration must surface as an error, not as the fallback.
  EXPECT_FALSE(ProbeTimeout("HTTP", "soon", fallback).ok());
}

}  // namespace
}  // namespace qv::dialtest
