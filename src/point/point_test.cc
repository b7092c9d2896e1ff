/*
 * Checks how points are built from options, how they compare and what their hashes cover. Options
 * fill a pooled configuration record, NewPoint turns a name, entries and options into a point, and
 * the later tests work on points from the Make and Tag helpers. The default encoding is shared by
 * the process, so the test that changes it puts it back. The hash tests need md5sum and sha256sum
 * in the shell.
 */
#include "point/point.h"

#include <gtest/gtest.h>

#include "absl/time/clock.h"
#include "point/errors.h"
#include "point/shell_testutil.h"

namespace qv::point {
namespace {

using testutil::ShellOutput;

// The counts show that options add up: the logging defaults bring two disabled keys and one
// required key, and the key appended here lands third, at index 2.
TEST(Options, AppliedInOrderAndResetByThePool) {
  std::vector<Option> opts = DefaultLoggingOptions();
  opts.push_back(WithDotInKey(true));
  opts.push_back(WithDisabledKeys({KeyClass()}));
  opts.push_back(WithTimestamp(-5));
  auto cfg = GetCfg(opts);
  EXPECT_TRUE(cfg->enable_dot_in_key);
  ASSERT_EQ(cfg->disabled_keys.size(), 3u);
  EXPECT_EQ(cfg->disabled_keys[2]->Name(), "class");
  EXPECT_EQ(cfg->timestamp, -5);
  EXPECT_EQ(cfg->required_keys.size(), 1u);

  cfg->max_tags = 1;
  cfg->precheck = false;
  cfg->key_sorted = true;
  cfg->precision = Precision::kH;
  cfg->callback = [](PointRef p) -> absl::StatusOr<PointRef> { return p; };
  cfg->extra_tags.AddTag("a", "b");
  // Kept only to compare addresses once ownership has moved to the pool.
  Cfg* raw = cfg.get();
  PutCfg(std::move(cfg));
  auto again = GetCfg();
  ASSERT_EQ(again.get(), raw);  // the same record, back with only defaults
  EXPECT_EQ(again->timestamp, -1);
  EXPECT_EQ(again->max_tags, 256);
  EXPECT_EQ(again->max_field_val_len, 33554432);
  EXPECT_TRUE(again->precheck);
  EXPECT_FALSE(again->key_sorted);
  EXPECT_FALSE(again->callback);
  EXPECT_TRUE(again->extra_tags.empty());
  EXPECT_TRUE(again->disabled_keys.empty());
  EXPECT_EQ(again->precision, Precision::kNS);
  PutCfg(std::move(again));

  // A null option is passed over, and 0 is kept as a real timestamp, distinct from the default -1.
  auto zero = GetCfg({WithTimestamp(0), nullptr});
  EXPECT_EQ(zero->timestamp, 0);
  PutCfg(std::move(zero));
}

TEST(NewPoint, TimeFlagsAndExtraTags) {
  int64_t before = absl::GetCurrentTimeNanos();
  auto now = NewPoint("m", KVs{NewKV("f", 1)});
  EXPECT_GE(now->UnixNano(), before);
  EXPECT_TRUE(now->HasFlag(FlagChecked));
  EXPECT_FALSE(now->HasFlag(FlagProtobuf));
  EXPECT_EQ(NewPoint("m", KVs{}, {WithTimestamp(0)})->UnixNano(), 0);
  // Zero above is a time of its own, the epoch, while a negative timestamp such as -5 gives the
  // current time.
  EXPECT_GE(NewPoint("m", KVs{}, {WithTimestamp(-5)})->UnixNano(), before);
  EXPECT_EQ(NewPoint("m", KVs{}, {WithTime(absl::FromUnixSeconds(2))})->UnixNano(), 2000000000);

  KVs kvs;
  kvs.AddTag("host", "b");
  auto pt = NewPoint("m", std::move(kvs), {WithExtraTags({{"host", "a"}, {"zone", "z"}})});
  // On a shared key the point's own tag wins over the extra one; only the missing zone is added.
  EXPECT_EQ(pt->KVs().GetTag("host"), "b");
  EXPECT_EQ(pt->KVs().GetTag("zone"), "z");

  SetDefaultEncoding(Encoding::kProtobuf);
  EXPECT_TRUE(NewPoint("m", KVs{})->HasFlag(FlagProtobuf));
  SetDefaultEncoding(Encoding::kLineProtocol);

  auto metric = NewPoint("m", KVs{NewKV("s", "x"), NewKV("i", 1)}, DefaultMetricOptions());
  EXPECT_FALSE(metric->KVs().Has("s"));
  EXPECT_TRUE(metric->KVs().Has("i"));

  // Flags are bit positions: 3 gives 1 << 3 = 8, while 64 sets nothing, or the value would not be
  // exactly 8.
  Point p;
  p.SetFlag(64);
  EXPECT_FALSE(p.HasFlag(64));
  p.SetFlag(3);
  EXPECT_EQ(p.Flags(), 8u);
  p.ClearFlag(3);
  EXPECT_EQ(p.Flags(), 0u);
}

// Without fields there is an error instead of a point. A key given both as tag and as field yields
// one entry, the tag.
TEST(NewPoint, Deprecated) {
  auto none = NewPointDeprecated("m", {{"t", "v"}}, {});
  EXPECT_TRUE(IsNoFields(none.status()));
  auto pt = NewPointDeprecated("m", {{"k", "tag"}}, {{"k", int64_t{1}}});
  ASSERT_TRUE(pt.ok());
  ASSERT_EQ((*pt)->KVs().Len(), 1u);
  EXPECT_TRUE((*pt)->KVs()[0]->is_tag);
  EXPECT_EQ((*pt)->KVs().GetTag("k"), "tag");
}

// The fixed timestamp lets points made at different moments compare equal.
PointRef Make(std::vector<FieldRef> kvs, int64_t ts = 1, std::string name = "m") {
  return NewPoint(std::move(name), KVs(std::move(kvs)), {WithTimestamp(ts)});
}
FieldRef Tag(const char* k, const char* v) { return NewKV(k, v, {WithKVTagSet(true)}); }

// Several cases differ in more than one way, which pins the order of the checks: time,
// measurement, tag count, field count, then the entries themselves.
TEST(Equal, Reasons) {
  auto a = Make({Tag("t", "x"), NewKV("f", 1), NewKV("g", 2.5)});
  auto same = Make({NewKV("g", 2.5), NewKV("f", 1), Tag("t", "x")});
  EXPECT_EQ(a->EqualWithReason(same.get()), std::make_pair(true, std::string()));
  EXPECT_EQ(a->EqualWithReason(nullptr).second, "empty point");
  EXPECT_EQ(a->EqualWithReason(Make({}, 2).get()).second, "timestamp not equal(1 <> 2)");
  EXPECT_EQ(a->EqualWithReason(Make({}, 1, "n").get()).second, "measurement not equla(m <> n)");
  EXPECT_TRUE(
      a->EqualWithReason(Make({Tag("t", "x"), NewKV("f", 1), NewKV("g", 2.5)}, 1, "n").get(),
                         {EqualWithoutMeasurement()})
          .first);
  EXPECT_EQ(a->EqualWithReason(Make({NewKV("f", 1)}).get()).second, "tag count not equal(1 <> 0)");
  EXPECT_EQ(a->EqualWithReason(Make({Tag("t", "x"), NewKV("f", 1)}).get()).second,
            "field: count not equal(2 <> 1)");
  EXPECT_EQ(a->EqualWithReason(Make({Tag("t", "x"), NewKV("f", 1), NewKV("h", 2.5)}).get()).second,
            "field: g not exists");
  auto unit = Make({Tag("t", "x"), NewKV("f", 1), NewKV("g", 2.5)});
  unit->KVs().Get("g")->unit = "s";
  EXPECT_EQ(
      a->EqualWithReason(unit.get()).second,
      "field: \"g\" value not deep equal(&Field{Key:g,Val:&Field_F{F:2.5,},IsTag:false,"
      "Type:UNSPECIFIED,Unit:,Description:,} <> &Field{Key:g,Val:&Field_F{F:2.5,},IsTag:false,"
      "Type:UNSPECIFIED,Unit:s,Description:,})");
  EXPECT_EQ(a->EqualWithReason(Make({Tag("t", "y"), NewKV("f", 1), NewKV("g", 2.5)}).get()).second,
            "tag: \"t\" value not deep equal(&Field{Key:t,Val:&Field_S{S:x,},IsTag:true,"
            "Type:UNSPECIFIED,Unit:,Description:,} <> &Field{Key:t,Val:&Field_S{S:y,},IsTag:true,"
            "Type:UNSPECIFIED,Unit:,Description:,})");
  // Excluded keys: time skips the time, any key skips the counts.
  auto later = Make({Tag("t", "x"), NewKV("f", 1), NewKV("g", 2.5), NewKV("extra", 1)}, 9);
  // The left point's keys are looked up in the right one, so extra goes unnoticed here; with the
  // points swapped it is missing and has to be excluded too.
  EXPECT_TRUE(a->Equal(later.get(), {EqualExcludeKeys({"time"})}));
  EXPECT_FALSE(later->Equal(a.get(), {EqualExcludeKeys({"time"})}));
  EXPECT_TRUE(later->Equal(a.get(), {EqualExcludeKeys({"time", "extra"})}));
}

TEST(Hashes, SeriesIdentity) {
  auto p = Make({Tag("b", "2"), Tag("a", "1"), NewKV("f", 1)});
  // The measurement, then each tag's key and value in key order: m, a1, b2. Fields stay out, so
  // points with other fields share the digest.
  EXPECT_EQ(p->HashStr(), "ma1b2");
  // md5sum follows the digest with two spaces, a dash for standard input and a newline.
  EXPECT_EQ(p->MD5() + "  -\n", ShellOutput("printf ma1b2 | md5sum"));
  EXPECT_EQ(p->Sha256() + "  -\n", ShellOutput("printf ma1b2 | sha256sum"));
  auto other_fields = Make({Tag("a", "1"), Tag("b", "2"), NewKV("g", 1), NewKV("h", 1)});
  EXPECT_EQ(p->MD5(), other_fields->MD5());
  ASSERT_EQ(other_fields->TimeSeriesHash().size(), 2u);
  // One hash per field, over the series text followed by the field's key; without fields there is
  // none.
  EXPECT_EQ(p->TimeSeriesHash()[0] + "  -\n", ShellOutput("printf ma1b2f | md5sum"));
  EXPECT_NE(p->TimeSeriesHash()[0], other_fields->TimeSeriesHash()[0]);
  EXPECT_TRUE(Make({Tag("a", "1")})->TimeSeriesHash().empty());
}

}  // namespace
}  // namespace qv::point
