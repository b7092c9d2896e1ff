/*
 * Checks a point's getters, edits, size estimate and printed form, and its conversions to and from
 * line protocol and the content record. Most cases build a point with a fixed time through one
 * helper, so expected texts can be written out in full. Several pin down edge cases on purpose:
 * repeated keys, values of the wrong kind, points without fields and a time of zero.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "absl/strings/match.h"
#include "point/point.h"

namespace qv::point {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// The default time of 5 is what the printed form is later expected to end with.
PointRef Make(std::string name, KVs kvs, int64_t time = 5) {
  return NewPoint(std::move(name), std::move(kvs), {WithTimestamp(time)});
}

TEST(PointAccess, SizeEstimate) {
  auto p = Make("cpu", KVs().Add("usage", 1.5));
  EXPECT_EQ(p->Size(), 29u);
  p->Add("ok", true);
  // The bool adds key 2 + 13 + 1 = 16 to the 29 before it.
  EXPECT_EQ(p->Size(), 45u);
  p->Add("s", "abc");  // key 1 + 13 + 3
  EXPECT_EQ(p->Size(), 62u);
}

TEST(PointAccess, TypedGettersStopAtTheFirstEntry) {
  KVs kvs;
  kvs.push_back(NewKV("n", uint64_t{1}));
  kvs.push_back(NewKV("n", int64_t{2}));
  auto p = std::make_shared<Point>();  // unchecked: the checker would drop the second "n"
  p->KVs() = kvs;
  // The unsigned entry comes first, so the signed 2 behind it is not reached.
  EXPECT_FALSE(p->GetI("n").has_value());
  EXPECT_EQ(p->GetU("n"), uint64_t{1});
  EXPECT_FALSE(p->GetF("absent").has_value());
  EXPECT_TRUE(p->Get("absent").IsNull());
}

TEST(PointAccess, AddingKVsKeepsAndMustAddReplaces) {
  auto p = Make("m", KVs().Add("f", int64_t{1}));
  // The value already under "f" survives this call, unlike the MustAddKVs below.
  p->SetKVs({NewKV("f", int64_t{2})});
  EXPECT_EQ(p->GetI("f"), 1);
  p->MustAddKVs({NewKV("f", int64_t{3})});
  EXPECT_EQ(p->GetI("f"), 3);
}

TEST(PointAccess, CopyFieldOfATagMakesAField) {
  auto src = Make("m", KVs().AddTag("host", "a").Add("f", int64_t{1}));
  auto p = Make("m", KVs().Add("g", int64_t{1}));
  p->CopyField(src->Tags().vec());
  const Field* f = p->KVs().Get("host");
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->is_tag);
  EXPECT_EQ(p->GetS("host"), "a");
  p->CopyTags(src->Fields().vec());  // a non-string value becomes an empty tag
  // "host" is missing from the tags because the earlier copy made it a field; "f" held an integer,
  // which has no string to carry over.
  EXPECT_EQ(p->MapTags(), (std::map<std::string, std::string>{{"f", ""}}));
}

TEST(PointAccess, LineProtoAndItsFailures) {
  // The tags are added as b, a to show that the output sorts them, and the time is five whole
  // seconds so that both precisions read easily.
  auto p = Make("cpu", KVs().AddTag("b", "2").AddTag("a", "1").Add("f", int64_t{1}), 5000000000);
  EXPECT_EQ(p->LineProto(), "cpu,a=1,b=2 f=1i 5000000000");
  // With a precision given, the text is made through LPPoint instead of the direct writer, so both
  // routes are compared here.
  EXPECT_EQ(p->LineProto(Precision::kS), "cpu,a=1,b=2 f=1i 5");
  EXPECT_EQ(p->LPSize(), p->LineProto().size());
  EXPECT_THAT(p->InfluxTags(), ElementsAre(lineproto::Tag{"a", "1"}, lineproto::Tag{"b", "2"}));

  // A tag alone does not make a line. The string and size calls report that as empty and 0,
  // LPPoint as a status, and MustLPPoint by throwing.
  auto empty = Make("cpu", KVs().AddTag("a", "1"));
  EXPECT_EQ(empty->LineProto(), "");
  EXPECT_EQ(empty->LPSize(), 0u);
  EXPECT_EQ(empty->LPPoint().status().message(), "point without fields is unsupported");
  EXPECT_THROW(empty->MustLPPoint(), std::logic_error);
}

TEST(PointAccess, LineProtoOfArrays) {
  auto p = Make("m",
                KVs()
                    .Add("i", std::vector<int64_t>{1, 2})
                    .Add("s", std::vector<std::string>{"a"})
                    .Add("b", Bytes{"hi"}),
                0);
  // Fields come out in key order, not the order added. Each list element keeps its own type
  // letter, bytes are quoted base64 with a trailing b, and a time of 0 is still written.
  EXPECT_EQ(p->LineProto(), "m b=\"aGk=\"b,i=[1i,2i],s=[\"a\"] 0");
}

TEST(PointAccess, FromModelsLPRoundTrip) {
  auto p = Make("cpu",
                KVs()
                    .AddTag("host", "a")
                    .Add("f", 1.5)
                    .Add("u", uint64_t{7})
                    .Add("arr", std::vector<int64_t>{1, 2}),
                123);
  auto lp = p->LPPoint();
  ASSERT_TRUE(lp.ok()) << lp.status();
  // A failed decode gives null, hence the check before comparing. The unsigned 7 and the list must
  // come back with their kinds intact for the points to be equal.
  PointRef back = FromModelsLP(*lp);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->Equal(p.get())) << back->EqualWithReason(p.get()).second;
}

TEST(PointAccess, FromPBKeepsTimeZeroAndReplacesWarnings) {
  auto rec = std::make_shared<PBPoint>();
  rec->name = "m";
  rec->fields.Add("f", int64_t{1});
  rec->warns.push_back(Warn{{}, "t", "msg"});
  PointRef p = FromPB(rec);
  EXPECT_EQ(p->UnixNano(), 0);
  // FromPB assigns the record's warnings over those of the new point, so exactly one is left.
  ASSERT_EQ(p->Warns().size(), 1u);
  EXPECT_EQ(p->Warns()[0].type, "t");
  EXPECT_TRUE(p->HasFlag(FlagProtobuf));
}

TEST(PointAccess, PrettyParts) {
  auto p = Make("cpu", KVs().Add("f", int64_t{1}));
  std::string text = p->Pretty();
  EXPECT_THAT(text, StartsWith("\n\ncpu\n-----------\n"));
  // Six parts take five joining newlines, and the first part is a newline itself; the one-field
  // list adds none.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
  EXPECT_TRUE(absl::EndsWith(text, " | 5"));
  p->Warns().push_back(Warn{{}, "w", "bad"});
  p->AddDebug(Debug{{}, "note"});
  EXPECT_TRUE(absl::EndsWith(p->Pretty(), " | 5\n-----------\n[W] w: bad\n[D] note"));
}

TEST(PointAccess, ResetKeepsListStorage) {
  auto p = Make("m", KVs().Add("a", int64_t{1}).Add("b", int64_t{2}));
  // Taken before the reset: the list already has room for two entries, so adding one afterwards
  // must not move it.
  const void* storage = p->KVs().vec().data();
  p->SetFlag(FlagProtobuf);
  p->Reset();
  EXPECT_FALSE(p->HasFlag(FlagProtobuf));
  EXPECT_EQ(p->Name(), "");
  EXPECT_EQ(p->UnixNano(), 0);
  p->Add("c", int64_t{3});
  EXPECT_EQ(p->KVs().vec().data(), storage);
}

}  // namespace
}  // namespace qv::point
