/*
 * Builds small spans, groups them with the pick functions and checks the resulting packets:
 * counts, identity, time bounds, error flag and the points left over. Packets are looked up
 * through HashTraceID, so the tests also depend on the table being keyed by that hash. Further
 * cases push span times to the int64 limits, once from built points and once from a serialized
 * packet that is decoded and picked again. The last test covers grouping by an arbitrary key and
 * the category that PickRUM passes on.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "feed/aggregate/tail_sampling.h"
#include "feed/aggregate/test_log.h"
#include "feed/aggregate/test_points.h"
#include "point/compact.h"
#include "point/point.h"

namespace qv::feed::aggregate {
namespace tail_pick_test {

using point::PointRef;

using testing::F;
using testing::Tag;

// The timestamp t is separate from the start_time field. It feeds max_point_time_unix_nano, and
// some tests use it to tell points apart.
PointRef Span(std::vector<point::FieldRef> kvs, int64_t t = 1000) {
  return testing::Pt("span", std::move(kvs), t);
}

// Counts the points by walking the encoded payload, so that point_count can be checked against
// what was really written.
int Elements(const DataPacket& p) {
  int n = 0;
  EXPECT_TRUE(point::WalkPBPointsPayload(*p.points_payload, [&](std::string_view) {
                n++;
                return true;
              }).ok());
  return n;
}

// Five spans give three packets: "a" with two spans, "b" and the empty id. The span with the
// integer id 7 is only logged.
TEST(TailPick, TracesByTraceID) {
  // Has to exist before PickTrace runs, because the message is logged during that call.
  testing::LibLogCapture log;
  std::vector<PointRef> pts = {
      Span({F("trace_id", "a"), F("start_time", int64_t{100}), F("duration", int64_t{10})}, 5),
      Span({F("trace_id", "b")}),
      Span({F("trace_id", int64_t{7})}),
      Span({F("trace_id", "a"), F("start_time", int64_t{50}), F("duration", int64_t{100}),
            F("status", "error")},
           9),
      Span({F("trace_id", ""), Tag("status", "error")}),
  };
  PacketTable t = PickTrace("ddtrace", pts, 4);
  EXPECT_TRUE(log.Has("invalid trace_id:7"));
  ASSERT_EQ(t.size(), 3u);
  const DataPacket& a = *t.at(HashTraceID("a"));
  EXPECT_EQ(a.point_count, 2);
  EXPECT_EQ(Elements(a), 2);
  EXPECT_EQ(a.raw_group_id, "a");
  EXPECT_EQ(a.source, "ddtrace");
  EXPECT_EQ(a.data_type, "tracing");
  EXPECT_EQ(a.config_version, 4);
  // The spans cover 100 to 110 and 50 to 150 microseconds; the packet keeps the earliest start and
  // the latest end, in nanoseconds.
  EXPECT_EQ(a.trace_start_time_unix_nano, 50000);
  EXPECT_EQ(a.trace_end_time_unix_nano, 150000);
  EXPECT_EQ(a.max_point_time_unix_nano, 9);
  EXPECT_FALSE(a.has_error);  // a field named status does not count
  EXPECT_TRUE(a.group_key.empty());
  EXPECT_TRUE(a.token.empty());
  // The literal is the hash of the empty text, so this is the packet of the span with the empty
  // id. Its error flag comes from a real tag, unlike the field in "a".
  const DataPacket& empty = *t.at(0xcbf29ce484222325);
  EXPECT_TRUE(empty.has_error);
  // Pins the hash to a fixed value, so that a changed algorithm fails even though the lookups
  // above would still agree with themselves.
  EXPECT_EQ(HashTraceID("a"), 0xaf63dc4c8601ec8c);
}

// Span times from outside whose end lies past the int64 range stop at its
// ends instead of wrapping.
TEST(TailPick, TraceEndSaturates) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // The wanted values are nanoseconds. In the first case the conversion from microseconds already
  // passes the range; in the second, 9223372036854000 * 1000 still fits and only the sum with the
  // duration overflows. The next two mirror these below zero. The last shows that a negative
  // duration puts the end before the start: 100 - 50 = 50 microseconds.
  struct Case {
    int64_t start, duration;  // microseconds
    int64_t want_start, want_end;
  } cases[] = {
      {9223372036854775807, 9223372036854775807, kMax, kMax},
      {9223372036854000, 9223372036854000, 9223372036854000000, kMax},
      {-9223372036854775807, -9223372036854775807, kMin, kMin},
      {-9223372036854000, -9223372036854000, -9223372036854000000, kMin},
      {100, -50, 100000, 50000},
  };
  for (const Case& c : cases) {
    PacketTable t = PickTrace(
        "ddtrace",
        {Span({F("trace_id", "x"), F("start_time", c.start), F("duration", c.duration)})}, 1);
    const DataPacket& p = *t.at(HashTraceID("x"));
    EXPECT_EQ(p.trace_start_time_unix_nano, c.want_start) << c.start << " " << c.duration;
    EXPECT_EQ(p.trace_end_time_unix_nano, c.want_end) << c.start << " " << c.duration;
  }
}

// A data packet as the fuzz target of the records reads it (the literal is
// one of its seeds): its span's start and duration are the largest int64
// microseconds, and picking its points again saturates the trace bounds.
TEST(TailPick, PacketPointsWithHugeSpanTimesPickAgain) {
  // The length is passed explicitly because the literal contains zero bytes; without it the string
  // would end at the first one.
  const std::string bytes(
      "\x08\x87\xae\x88\xb0\xc8\xa9\xfd\xb1\xaf\x01\x12\x01\x78\x22\x07\x64\x64\x74\x72\x61"
      "\x63\x65\x2a\x07\x74\x72\x61\x63\x69\x6e\x67\x30\x01\x48\x01\x50\xff\xff\xff\xff\xff"
      "\xff\xff\xff\x7f\x58\xff\xff\xff\xff\xff\xff\xff\xff\x7f\x62\x60\x0a\x5e\x0a\x04\x73"
      "\x70\x61\x6e\x12\x15\x0a\x08\x74\x72\x61\x63\x65\x5f\x69\x64\x5a\x01\x78\x40\x00\x48"
      "\x00\x52\x00\x62\x00\x12\x1e\x0a\x0a\x73\x74\x61\x72\x74\x5f\x74\x69\x6d\x65\x10\xff"
      "\xff\xff\xff\xff\xff\xff\xff\x7f\x40\x00\x48\x00\x52\x00\x62\x00\x12\x1c\x0a\x08\x64"
      "\x75\x72\x61\x74\x69\x6f\x6e\x10\xff\xff\xff\xff\xff\xff\xff\xff\x7f\x40\x00\x48\x00"
      "\x52\x00\x62\x00\x18\xe8\x07\x68\xe8\x07",
      157);
  DataPacket packet;
  ASSERT_TRUE(packet.Unmarshal(bytes).ok());
  ASSERT_TRUE(packet.points_payload.has_value());
  auto pts = point::UnmarshalPoints(*packet.points_payload);
  ASSERT_TRUE(pts.ok()) << pts.status();
  PacketTable t = PickTrace("ddtrace", *pts, 1);
  const DataPacket& again = *t.at(HashTraceID("x"));
  EXPECT_EQ(again.trace_start_time_unix_nano, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(again.trace_end_time_unix_nano, std::numeric_limits<int64_t>::max());
}

TEST(TailPick, GroupsByKeyText) {
  std::vector<PointRef> pts = {
      Span({F("k", 1.5)}),
      Span({F("k", int64_t{7})}),
      Span({Tag("other", "x")}, 1),
      Span({F("k", true)}),
      Span({F("k", "")}, 2),
      Span({F("k", 1e21)}),
      Span({F("k", int64_t{7}), Tag("status", "error")}),
  };
  GroupPick g = PickByGroupKey("k", "src", pts, point::Category::kLogging);
  // The leftover points are recognised by their timestamps: 1 has no key "k", 2 has an empty text
  // for it. Their order is that of the input.
  ASSERT_EQ(g.rest.size(), 2u);
  EXPECT_EQ(g.rest[0]->UnixNano(), 1);
  EXPECT_EQ(g.rest[1]->UnixNano(), 2);
  std::vector<std::string> groups;
  for (const auto& [h, p] : g.packets) {
    EXPECT_EQ(h, HashTraceID(p->raw_group_id));
    EXPECT_EQ(p->group_key, "k");
    EXPECT_EQ(p->data_type, "logging");
    // Grouping by key never touches the trace bounds.
    EXPECT_EQ(p->trace_start_time_unix_nano, 0);
    groups.push_back(p->raw_group_id);
  }
  // The table iterates in hash order, so the texts are sorted before comparing. "1.5" comes before
  // "1000000000000000000000" because '.' sorts before '0'.
  std::sort(groups.begin(), groups.end());
  EXPECT_EQ(groups, (std::vector<std::string>{"1.5", "1000000000000000000000", "7", "true"}));
  const DataPacket& seven = *g.packets.at(HashTraceID("7"));
  // Both points with the integer 7 are here, and only the second carries the error tag; one is
  // enough for the flag.
  EXPECT_EQ(seven.point_count, 2);
  EXPECT_TRUE(seven.has_error);

  RUMGroupDimension dim{.GroupKey = "k"};
  EXPECT_EQ(PickRUM(dim, "src", pts).packets.begin()->second->data_type, "rum");
}

}  // namespace tail_pick_test
}  // namespace qv::feed::aggregate
