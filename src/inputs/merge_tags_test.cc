/*
 * Checks which host tag a URL yields, which source wins when keys clash, and when a collection
 * time stays on the grid. The time tests write the process-wide clock offset: the first sets it to
 * zero before use, and the second puts it back to zero at the end.
 */
#include "inputs/merge_tags.h"

#include <gtest/gtest.h>

#include "base/agent_clock.h"

namespace qv::inputs {
namespace {

using Tags = std::map<std::string, std::string>;

TEST(MergeTagsTest, HostFromUrl) {
  struct Case {
    const char* url;
    const char* want_host;  // null: no host tag
  };
  // The forms with and without scheme, port and brackets take different paths through the parser
  // but must agree on the host. "localhost.example.com" gets a tag because only the exact name
  // "localhost" is local, and a socket path, having no host, is kept whole.
  const Case cases[] = {
      {"http://localhost:9100/metrics", nullptr},
      {"localhost:9100", nullptr},
      {"localhost", nullptr},
      {"http://127.0.0.1:9100/metrics", nullptr},
      {"127.0.0.1:9100", nullptr},
      {"127.0.0.1", nullptr},
      {"http://127.1.2.3/m", nullptr},
      {"http://[::1]:9100/metrics", nullptr},
      {"http://[::1]/metrics", nullptr},
      {"[::1]:9100", nullptr},
      {"::1", nullptr},
      {"[::1]", nullptr},
      {"http://[::ffff:127.0.0.1]:80/", nullptr},
      {"http://10.0.0.5:9100/metrics", "10.0.0.5"},
      {"https://user:pw@example.com/x", "example.com"},
      {"10.0.0.5:9100", "10.0.0.5"},
      {"http://[2001:db8::1]:9100/m", "2001:db8::1"},
      {"/var/run/exporter.sock", "/var/run/exporter.sock"},
      {"http://localhost.example.com:80", "localhost.example.com"},
  };
  for (const Case& c : cases) {
    Tags got = MergeTags({}, {}, c.url);
    if (c.want_host == nullptr) {
      // got["host"] would insert the key, but the message is evaluated only after the check has
      // failed.
      EXPECT_FALSE(got.contains("host")) << c.url << " -> " << got["host"];
    } else {
      EXPECT_EQ(got["host"], c.want_host) << c.url;
    }
  }
}

TEST(MergeTagsTest, OwnTagsWinAndArgumentsStayUnchanged) {
  const Tags global{{"host", "g"}, {"zone", "z"}, {"app", "ga"}};
  const Tags own{{"app", "mine"}};
  // All three sources meet here: "app" stays the input's own, "host" comes from the URL rather
  // than the global "g", and "zone" is filled in from the global tags.
  EXPECT_EQ(MergeTags(global, own, "http://10.1.1.1:80"),
            (Tags{{"app", "mine"}, {"host", "10.1.1.1"}, {"zone", "z"}}));
  EXPECT_EQ(MergeTags(global, {{"host", "own"}}, "http://10.1.1.1:80"),
            (Tags{{"app", "ga"}, {"host", "own"}, {"zone", "z"}}));
  // Without a URL no host is derived, so the global one is used.
  EXPECT_EQ(MergeTags(global, own, ""), (Tags{{"app", "mine"}, {"host", "g"}, {"zone", "z"}}));
  EXPECT_EQ(own, (Tags{{"app", "mine"}}));
}

TEST(AlignTimeTest, StaysOnTheGridWithinATenth) {
  // With a zero offset the expected times can be written straight from the ticks.
  base::ClockOffset().store(0);
  const absl::Time last = absl::FromUnixMillis(1700000000000);
  const auto ms = [](absl::Time t) { return absl::FromUnixMillis(absl::ToUnixMillis(t)); };
  struct Case {
    absl::Time tick;
    absl::Duration interval;
    absl::Time want;
  };
  const absl::Time next = last + absl::Seconds(1);
  // 150.7 ms past the grid point is over a tenth of the 1 s interval, so the tick is expected, cut
  // to 150 ms.
  const absl::Time late = next + absl::Milliseconds(150) + absl::Microseconds(700);
  // 3.2 ms after last with an interval of 0.5 ms: the result is last plus 3 ms.
  const absl::Time sub_ms = last + absl::Milliseconds(3) + absl::Microseconds(200);
  const Case cases[] = {
      {next, absl::Seconds(1), next},
      {next + absl::Milliseconds(5), absl::Seconds(1), next},
      {next - absl::Milliseconds(99), absl::Seconds(1), next},
      {late, absl::Seconds(1), ms(late)},
      {next - absl::Milliseconds(101), absl::Seconds(1), next - absl::Milliseconds(101)},
      // An interval below a millisecond follows the tick.
      {sub_ms, absl::Microseconds(500), ms(sub_ms)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AlignTime(c.tick, last, c.interval), c.want) << c.tick;
  }
}

TEST(AlignTimeTest, CorrectsTheTickByTheClockOffset) {
  const absl::Time last = absl::FromUnixSeconds(1700000000);
  // The offset counts seconds: the tick at last + 1 s becomes last + 11 s, ten intervals away from
  // the grid point, so the corrected tick is returned.
  base::ClockOffset().store(10);
  EXPECT_EQ(AlignTime(last + absl::Seconds(1), last, absl::Seconds(1)),
            last + absl::Seconds(11));
  base::ClockOffset().store(0);
}

}  // namespace
}  // namespace qv::inputs
