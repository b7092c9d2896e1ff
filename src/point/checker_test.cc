/*
 * Runs hand-written and randomly generated points through Checker::Check and compares name,
 * key-values and warnings with what must come out. The table test turns each case into a config
 * and a point, checks it once and matches list and warnings in exact order, because the walk
 * compacts the list in place and later entries are judged against the slots as earlier ones left
 * them. Two further tests cover lists beyond the count limits and the agreement of the two lookup
 * methods. Each config goes back through PutCfg only after the last check that refers to it.
 */
#include "point/checker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "point/point.h"

namespace qv::point {
namespace {

using Warns = std::vector<std::pair<std::string, std::string>>;

// One table row: opts builds the config, tune (may be null) then patches it, and name and kvs form
// the point. want_warns lists only what the check itself adds; the loop puts the warning already
// on the point in front of it.
struct CheckCase {
  const char* what;
  std::vector<Option> opts;
  std::function<void(Cfg&)> tune;  // limits that have no option
  std::string name;
  std::function<KVs()> kvs;
  std::string want_name;
  std::vector<std::string> want_kvs;  // "t:key=value" or "f:key=value"
  Warns want_warns;
};

// The value text names its kind, so a conversion shows up as well as a changed value: an unsigned
// 5 turned signed reads f:v=&Field_I{I:5,}. A field without a value ends in <nil>.
std::string Describe(const Field& f) {
  std::string v = ValString(f.val);
  return std::string(f.is_tag ? "t:" : "f:") + f.key + "=" + v;
}

// Keys are the prefix plus 0 to n-1, hence unique, so no conflict warning can mix with those for
// the limits.
KVs Tags(int n, const char* prefix) {
  KVs kvs;
  for (int i = 0; i < n; i++) kvs.AddTag(prefix + std::to_string(i), "v");
  return kvs;
}

const double kInf = std::numeric_limits<double>::infinity();

TEST(Checker, Table) {
  const std::vector<CheckCase> cases = {
      {"empty name, short limit",
       {},
       [](Cfg& c) { c.max_measurement_len = 5; },
       "",
       [] { return KVs{NewKV("f", 1)}; },
       "__def",
       {"f:f=&Field_I{I:1,}"},
       {{"invalid_measurement", "empty measurement, use __default"},
        {"invalid_measurement", "exceed max measurement length(5), got length 9, trimmed"}}},
      {"tag and field of one key",
       {},
       nullptr,
       "m",
       [] {
         // Both entries go. The tag is dropped because the field shares its key, but nothing kept
         // has overwritten its slot, so the field still finds "host" there and is dropped with the
         // same warning.
         KVs k;
         k.AddTag("host", "h");
         k.push_back(NewKV("host", 1));
         return k;
       },
       "m",
       {},
       {{"key_name_conflict", R"(same key ("host"))"},
        {"key_name_conflict", R"(same key ("host"))"}}},
      {"kept entry moves into a dropped slot",
       {},
       nullptr,
       "m",
       [] {
         // Here the field survives. Once the host tag is dropped, "b" is kept and moves into slot
         // 0, wiping out the tag, so "host" occurs once by the time the field is reached and only
         // one warning appears.
         KVs k;
         k.AddTag("host", "h").AddTag("b", "x");
         k.push_back(NewKV("host", 1));
         return k;
       },
       "m",
       {"t:b=&Field_S{S:x,}", "f:host=&Field_I{I:1,}"},
       {{"key_name_conflict", R"(same key ("host"))"}}},
      {"a dropped entry still counts until overwritten",
       DefaultMetricOptions(),
       nullptr,
       "m",
       [] {
         KVs k;
         k.push_back(NewKV("p", "s"));
         k.AddTag("p\\", "v").Add("q", 1);
         return k;
       },
       "m",
       {"f:q=&Field_I{I:1,}"},
       {{"invalid_field_value_type",
         "field(p) dropped with string value, when [DisableStringField] enabled"},
        {"invalid_tag_key", R"(invalid tag key "p\\", replace \ or \n with '')"},
        {"invalid_tag_key", R"(tag key "p" exist after adjust)"}}},
      {"keys alike at both ends are told apart, equal long keys are not",
       {},
       nullptr,
       "m",
       [] {
         // The first two keys have equal length and differ only in one middle character, so
         // comparing length and ends alone would wrongly call them a conflict. The last two are
         // truly equal, and both are dropped.
         KVs k;
         k.Add("abcdefgh_1_ijklmnop", 1).Add("abcdefgh_2_ijklmnop", 2);
         k.push_back(NewKV("abcdefghijklmnopqrstuvwxyz", 3));
         k.push_back(NewKV("abcdefghijklmnopqrstuvwxyz", 4));
         return k;
       },
       "m",
       {"f:abcdefgh_1_ijklmnop=&Field_I{I:1,}", "f:abcdefgh_2_ijklmnop=&Field_I{I:2,}"},
       {{"key_name_conflict", R"(same key ("abcdefghijklmnopqrstuvwxyz"))"},
        {"key_name_conflict", R"(same key ("abcdefghijklmnopqrstuvwxyz"))"}}},
      {"tag dot collides with a field",
       {WithDotInKey(false)},
       nullptr,
       "m",
       [] {
         // The tag gives way, not the field: a.b would become a_b, which the field already bears,
         // so the rename is refused. The tag keeps its old key in the slot, which is why the field
         // raises no conflict afterwards.
         KVs k;
         k.AddTag("a.b", "v").Add("a_b", 1);
         return k;
       },
       "m",
       {"f:a_b=&Field_I{I:1,}"},
       {{"invalid_tag_key", "invalid tag key `a.b': found `.'"},
        {"invalid_tag_key", R"(tag key "a_b" exist after adjust)"}}},
      {"field dot",
       {WithDotInKey(false)},
       nullptr,
       "m",
       [] { return KVs{NewKV("a.b", 1)}; },
       "m",
       {"f:a_b=&Field_I{I:1,}"},
       {{"dot_in_key", "invalid field key `a.b': found `.'"}}},
      {"key and value repairs",
       {},
       nullptr,
       "m",
       [] {
         KVs k;
         k.AddTag("x\\\\", "a\nb").AddTag("a\\b", "v\\").Add("k\ney", 1);
         return k;
       },
       "m",
       {"t:x=&Field_S{S:a b,}", "t:a\\b=&Field_S{S:v,}", "f:k ey=&Field_I{I:1,}"},
       {{"invalid_tag_key", R"(invalid tag key "x\\\\", replace \ or \n with '')"},
        {"found_new_line_or_tail_espace", R"(invalid tag value "a\nb", found \n or tail \)"},
        {"found_new_line_or_tail_espace", R"(invalid tag value "v\\", found \n or tail \)"},
        {"found_new_line_or_tail_espace",
         R"(invalid field key "k\ney": found \n, replaced with ' ')"}}},
      {"repaired key collides",
       {},
       nullptr,
       "m",
       [] {
         KVs k;
         k.AddTag("x", "1").AddTag("x\\", "2");
         k.push_back(NewKV("x\\", 3));
         return k;
       },
       "m",
       {"t:x=&Field_S{S:1,}"},
       {{"invalid_tag_key", R"(invalid tag key "x\\", replace \ or \n with '')"},
        {"invalid_tag_key", R"(tag key "x" exist after adjust)"},
        {"found_new_line_or_tail_espace",
         R"(invalid field key "x\\": found \n, replaced with ' ')"},
        {"invalid_tag_key", R"(field key "x" exist after adjust)"}}},
      {"key and value lengths",
       {},
       [](Cfg& c) {
         c.max_tag_key_len = 2;
         c.max_field_key_len = 2;
         c.max_tag_val_len = 2;
         c.max_field_val_len = 3;
       },
       "m",
       [] {
         KVs k;
         // "abc" is cut to "ab" first, so "abd", cut to the same key, collides with the renamed
         // entry and is dropped. Lookups must therefore see new keys, not the original ones.
         // String and bytes values share one limit: 49 50 51 are the bytes of "123".
         k.AddTag("abc", "xyz")
             .AddTag("abd", "v")
             .Add("fgh", 1)
             .Add("s", "12345")
             .Add("d", Bytes{"12345"});
         return k;
       },
       "m",
       {"t:ab=&Field_S{S:xy,}", "f:fg=&Field_I{I:1,}", "f:s=&Field_S{S:123,}",
        "f:d=&Field_D{D:[49 50 51],}"},
       {{"exceed_max_tag_key_len", "exceed max tag key length(2), got 3, key truncated"},
        {"exceed_max_tag_value_len", "exceed max tag value length(2), got 3, value truncated"},
        {"exceed_max_tag_key_len", "exceed max tag key length(2), got 3, key truncated"},
        {"invalid_tag_key", R"(tag key "ab" exist after truncate)"},
        {"exceed_max_field_key_len", "exceed max field key length(2), got length 3, key truncated"},
        {"exceed_max_field_value_len",
         "field (s) exceed max field value length(3), got 5, value truncated"},
        {"exceed_max_field_value_len",
         "field (d) exceed max field value length(3), got 5, value truncated"}}},
      {"unsigned fields off",
       {},
       [](Cfg& c) { c.enable_u64_field = false; },
       "m",
       [] {
         KVs k;
         // The maximum uint64 does not fit a signed field and is dropped with a warning; 5 fits
         // and is converted silently.
         k.Add("u", std::numeric_limits<uint64_t>::max()).Add("v", uint64_t{5});
         return k;
       },
       "m",
       {"f:v=&Field_I{I:5,}"},
       {{"exceed_max_field_value_int",
         "too large int field: key=u, value=18446744073709551615(> 9223372036854775807)"}}},
      {"floats and nil",
       {},
       nullptr,
       "m",
       [] {
         KVs k;
         // NaN passes unwarned, while the infinities become finite: -inf turns into -2^63 and +inf
         // into about 2^64. The field without a value is warned about yet stays in the list.
         k.Add("nan", std::nan(""))
             .Add("neg", -kInf)
             .Add("pos", kInf)
             .Add("n", nullptr)
             .Add("a", std::vector<int64_t>{1});
         return k;
       },
       "m",
       {"f:nan=&Field_F{F:NaN,}", "f:neg=&Field_F{F:-9.223372036854776e+18,}",
        "f:pos=&Field_F{F:1.8446744073709552e+19,}", "f:n=<nil>",
        "f:a=" + ValString(NewKV("a", std::vector<int64_t>{1})->val)},
       {{"convert_inf_to_min_value", R"(-inf value from "neg" convert to min-int64)"},
        {"convert_inf_to_max_value", R"(+inf value from "pos" convert to max-uint64)"},
        {"nil_field", "nil field(n)"}}},
      {"logging options",
       DefaultLoggingOptions(),
       nullptr,
       "log",
       [] {
         KVs k;
         // Disabled keys apply to fields as well as tags, so the field "date" is dropped too. The
         // missing "status" is added after the walk, so it comes last in both the list and the
         // warnings.
         k.AddTag("source", "s").Add("date", 1).Add("msg", "m").Add("", 2);
         return k;
       },
       "log",
       {"f:msg=&Field_S{S:m,}", "f:status=&Field_S{S:info,}"},
       {{"tag_disabled", R"(tag key "source" disabled)"},
        {"tag_disabled", R"(tag key "date" disabled)"},
        {"tag_disabled", "empty tag key disabled"},
        {"add_required_kv", R"(add required key-value "status": "info")"}}},
      {"object options keep a present name",
       DefaultObjectOptions(),
       nullptr,
       "obj",
       [] {
         KVs k;
         // "name" is already present, so no required key-value is added and no warning for one is
         // expected.
         k.AddTag("name", "n1").AddTag("class", "c");
         return k;
       },
       "obj",
       {"t:name=&Field_S{S:n1,}"},
       {{"tag_disabled", R"(tag key "class" disabled)"}}},
  };
  for (const auto& c : cases) {
    auto cfg = GetCfg(c.opts);
    if (c.tune) c.tune(*cfg);
    Point pt;
    pt.SetName(c.name);
    pt.KVs() = c.kvs();
    // Placed before the check to prove that Check appends to the point's warnings instead of
    // replacing them.
    pt.Warns().push_back(Warn{{}, "earlier", "kept in front"});
    Checker checker(*cfg);
    checker.Check(pt);
    EXPECT_EQ(pt.Name(), c.want_name) << c.what;
    std::vector<std::string> got;
    for (const auto& f : pt.KVs()) got.push_back(Describe(*f));
    EXPECT_EQ(got, c.want_kvs) << c.what;
    Warns want = c.want_warns, warns;
    want.insert(want.begin(), {"earlier", "kept in front"});
    // Only type and message are compared; the first member of Warn is left out.
    for (const auto& w : pt.Warns()) warns.emplace_back(w.type, w.msg);
    EXPECT_EQ(warns, want) << c.what;
    PutCfg(std::move(cfg));
  }
}

TEST(Checker, ListLimits) {
  auto cfg = GetCfg();
  Point pt;
  pt.SetName("m");
  // 300 tags followed by 1100 fields exceed both limits, by 44 and 76. Even after trimming, the
  // list is longer than 64, so the default checker uses per-key counts here, unlike in the short
  // table cases.
  pt.KVs() = Tags(300, "t");
  for (int i = 0; i < 1100; i++) pt.KVs().Add("f" + std::to_string(i), i);
  Checker(*cfg).Check(pt);
  EXPECT_EQ(pt.KVs().TagCount(), 256u);
  EXPECT_EQ(pt.KVs().FieldCount(), 1024u);
  // The first entries of each kind are the ones kept: t255 is the last tag, and f0 follows it
  // directly, with no gap where t256 to t299 stood.
  EXPECT_EQ(pt.KVs()[255]->key, "t255");
  EXPECT_EQ(pt.KVs()[256]->key, "f0");
  // One warning per exceeded limit, not per deleted entry, with fields reported before tags.
  ASSERT_EQ(pt.Warns().size(), 2u);
  EXPECT_EQ(pt.Warns()[0].type, "exceed_max_fields");
  EXPECT_EQ(pt.Warns()[0].msg,
            "exceed max field count(1024), got 1100 fields, extra fields deleted");
  EXPECT_EQ(pt.Warns()[1].type, "exceed_max_fields");
  EXPECT_EQ(pt.Warns()[1].msg, "exceed max tag count(256), got 300 tags, extra tags deleted");
  PutCfg(std::move(cfg));
}

}  // namespace
}  // namespace qv::point

namespace qv::point {
namespace {

// Random lists full of collisions, repairs and drops: checking with per-key
// counts must give exactly what checking with scans gives.
TEST(Checker, CountsMatchScans) {
  // A fixed seed lets a failing round be repeated with the same standard library.
  std::mt19937 rng(5);
  const char* keys[] = {"a", "a.b", "a_b", "b\\", "b", "c\n", "c ", "", "source", "long_key_x"};
  for (int round = 0; round < 200; round++) {
    std::vector<std::pair<int, int>> layout;  // key index, kind
    // Lengths run from empty to 150; with only ten keys, a list of more than ten entries must
    // repeat one.
    int n = std::uniform_int_distribution<int>(0, 150)(rng);
    for (int i = 0; i < n; i++) {
      layout.emplace_back(std::uniform_int_distribution<int>(0, 9)(rng),
                        std::uniform_int_distribution<int>(0, 3)(rng));
    }
    // Check changes a point in place, so each checker needs its own copy, built from the same
    // recorded layout.
    auto build = [&] {
      Point pt;
      pt.SetName("m");
      for (auto [k, kind] : layout) {
        if (kind == 0) pt.KVs().push_back(NewKV(keys[k], "v", {WithKVTagSet(true)}));
        if (kind == 1) pt.KVs().push_back(NewKV(keys[k], 1));
        if (kind == 2) pt.KVs().push_back(NewKV(keys[k], "s"));
        // 2^63 is one above the largest int64, so with unsigned fields off it cannot be converted
        // and takes the drop path.
        if (kind == 3) pt.KVs().push_back(NewKV(keys[k], uint64_t{1} << 63));
      }
      return pt;
    };
    auto cfg = GetCfg(
        {WithDotInKey(false), WithStrField(round % 2 == 0), WithDisabledKeys({KeySource()})});
    cfg->max_field_key_len = 8;
    cfg->enable_u64_field = false;
    Point scanned = build(), counted = build();
    // No list reaches this threshold, so lookups scan; the threshold of 0 below makes every
    // non-empty list use counts.
    Checker(*cfg, 1000000).Check(scanned);
    Checker(*cfg, 0).Check(counted);
    ASSERT_EQ(scanned.KVs().RawPretty(), counted.KVs().RawPretty()) << round;
    ASSERT_EQ(scanned.PB()->String(), counted.PB()->String()) << round;
    PutCfg(std::move(cfg));
  }
}

}  // namespace
}  // namespace qv::point
