// The decoder checks each point once where a second check would change
// nothing. Pinned against the decoder that checked every time (construction
// under the default options, the line-protocol reading under the request's,
// then the decoder itself): the same points, key-values, values, times, flags
// and warnings, for generated line-protocol and JSON bodies full of hostile
// keys, under option sets whose checks disagree. And the line-protocol
// reading builds each point from the parser's scan of its line: pinned
// against the reading that parsed the whole body first and read every point
// again, for generated bodies of every value kind, escapes and malformed
// lines: the same points, settled marks and error texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/go_quote.h"
#include "point/checker.h"
#include "point/decoder.h"
#include "point/errors.h"
#include "point/json_point.h"
#include "point/keys.h"
#include "point/lineproto/field_store.h"
#include "point/lineproto/parser.h"
#include "point/new_kv.h"
#include "point/point_blocks.h"
#include "point/startup.h"

namespace qv::point {
namespace {

constexpr int64_t kDefaultTime = 1'700'000'000'000'000'000;

// Everything a reader of a decoded point can see.
std::string Seen(const Point& p) {
  std::string s = absl::StrCat(p.PB()->name, " @", p.UnixNano(), " flags");
  for (int i = 0; i < 64; i++) {
    if (p.HasFlag(i)) absl::StrAppend(&s, " ", i);
  }
  for (const auto& f : p.KVs()) {
    absl::StrAppend(&s, "\n  ", f->is_tag ? "t " : "f ", f->key, " = ", f->Kind(), ":",
                    ValString(f->val));
  }
  for (const auto& w : p.Warns()) absl::StrAppend(&s, "\n  [W] ", w.type, ": ", w.msg);
  return s;
}

std::string SeenAll(const absl::StatusOr<std::vector<PointRef>>& pts) {
  if (!pts.ok()) return absl::StrCat("error: ", pts.status().message());
  return absl::StrJoin(*pts, "\n",
                       [](std::string* out, const PointRef& p) { absl::StrAppend(out, Seen(*p)); });
}

// The decoder's own steps after reading: the default time, then its check.
std::vector<PointRef> FinishAsDecoder(std::vector<PointRef> pts, const Cfg& cfg) {
  Checker checker(cfg);
  for (auto& pt : pts) {
    if (pt->UnixNano() == 0) pt->SetUnixNano(kDefaultTime);
    pt->ClearFlag(FlagDefaultTime);
    if (cfg.precheck) {
      checker.Check(*pt);
      checker.ResetWarns();
    }
  }
  return pts;
}

absl::StatusOr<std::vector<PointRef>> CheckedEveryTimeLP(std::string_view body, const Cfg& cfg) {
  std::vector<lineproto::Point> lps;
  absl::Status s = lineproto::ParsePointsWithPrecision(
      body, lineproto::Time::FromUnixNanos(kDefaultTime), "ns", &lps);
  if (!s.ok()) return s;
  std::vector<PointRef> out;
  Checker checker(cfg);
  lineproto::FieldStore store;
  for (auto& lp : lps) {
    for (const auto& t : cfg.extra_tags) {
      if (!lp.HasTag(t->key)) lp.AddTag(t->key, std::get<kValS>(t->val));
    }
    PointRef pt = FromModelsLP(lp, store);
    if (!pt) continue;
    if (cfg.key_sorted) pt->KVs().Sort();
    checker.Check(*pt);
    checker.ResetWarns();
    if (cfg.key_sorted) pt->KVs().Sort();
    out.push_back(std::move(pt));
  }
  return FinishAsDecoder(std::move(out), cfg);
}

absl::StatusOr<std::vector<PointRef>> CheckedEveryTimeJSON(std::string_view body, const Cfg& cfg) {
  auto pts = UnmarshalJSONPoints(body);
  if (!pts.ok()) return pts.status();
  return FinishAsDecoder(*std::move(pts), cfg);
}

absl::StatusOr<std::vector<PointRef>> Decoded(Encoding enc, std::string_view body,
                                              const std::vector<Option>& opts) {
  auto d = GetDecoder({WithDecEncoding(enc)});
  std::vector<PointRef> pts;
  absl::Status s = d->Decode(body, &pts, opts);
  PutDecoder(std::move(d));
  if (!s.ok()) return s;
  return pts;
}

struct OptionSet {
  const char* what;
  std::vector<Option> opts;
};

Option Tune(std::function<void(Cfg&)> f) { return f; }

std::vector<OptionSet> OptionSets() {
  auto required = [](std::string name, PlainValue def) {
    return WithRequiredKeys({NewKey(std::move(name), KeyType::S, std::move(def))});
  };
  auto tight = Tune([](Cfg& c) {
    c.max_tags = 2;
    c.max_fields = 2;
    c.max_tag_key_len = 4;
    c.max_field_key_len = 4;
    c.max_tag_val_len = 3;
    c.max_field_val_len = 4;
    c.max_measurement_len = 3;
  });
  return {
      {"defaults", {}},
      {"metric", DefaultMetricOptions()},
      {"logging", DefaultLoggingOptions()},
      {"object", DefaultObjectOptions()},
      {"tight limits", {tight}},
      {"tight limits, no precheck", {tight, Tune([](Cfg& c) { c.precheck = false; })}},
      {"no unsigned, sorted", {Tune([](Cfg& c) {
         c.enable_u64_field = false;
         c.key_sorted = true;
       })}},
      {"required keys the check would refuse",
       {WithDotInKey(false), WithStrField(false), required("r.k", PlainValue{std::string("x")}),
        required("q", PlainValue{std::string("y")})}},
      {"a required field over the field limit",
       {required("status", PlainValue{std::string("info")}),
        Tune([](Cfg& c) { c.max_fields = 1; })}},
      {"extra tags, sorted",
       {WithExtraTags({{"host", "e"}, {"a.b", "x"}, {"zz", "v\\"}}),
        Tune([](Cfg& c) { c.key_sorted = true; })}},
      {"disabled keys", {WithDisabledKeys({KeySource(), NewKey("f", KeyType::S)})}},
      {"limits above the defaults", {WithMaxFieldValLen(64 * 1024 * 1024), Tune([](Cfg& c) {
                                       c.max_tags = 0;
                                       c.max_tag_key_len = 512;
                                     })}},
  };
}

std::string Pick(std::mt19937& rng, const std::vector<std::string>& from) {
  return from[rng() % from.size()];
}

const std::string& LongKey() {
  static const std::string k(300, 'k');
  return k;
}

// Line-protocol text: keys and values escaped only where the syntax needs it,
// so dots and backslashes reach the checker (the tags of a line distinct, as
// the parser wants them).
std::string LPLine(std::mt19937& rng) {
  std::string line = Pick(rng, {"m", "cpu", "measurement", "m.x", "m\\ n"});
  std::vector<std::string> tag_keys = {"host", "a.b",    "a_b",  "source", "status",  "t",
                                       "f",    "abc\\d", "name", "class",  LongKey(), "k.k.k.k.k"};
  std::shuffle(tag_keys.begin(), tag_keys.end(), rng);
  tag_keys.resize(rng() % 5);
  for (const auto& key : tag_keys) {
    absl::StrAppend(&line, ",", key, "=", Pick(rng, {"v", "ab\\c", "vvvvvv", "x.y", "e"}));
  }
  line += ' ';
  const int fields = 1 + static_cast<int>(rng() % 5);
  for (int i = 0; i < fields; i++) {
    if (i > 0) line += ',';
    absl::StrAppend(&line,
                    Pick(rng, {"f", "a.b", "a_b", "host", "source", "status", "abc\\d", "fff.x",
                               "r.k", LongKey(), "u"}),
                    "=",
                    Pick(rng, {"1i", "2", "-3i", "18446744073709551615u", "5u", "\"str\"",
                               "\"a longer text\"", "t", "F", "\"x\\\\\""}));
  }
  line += Pick(rng, {"", " 0", " 1600000000000000000", " 5"});
  return line;
}

std::string JSONText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

const std::vector<std::string>& HostileKeys() {
  static const std::vector<std::string> keys = {
      "host", "a.b",   "a_b",  "",     "source", "status", "f",       "t",
      "x\\",  "x\\\\", "n\nl", "name", "class",  "r.k",    LongKey(), "k.k.k.k.k"};
  return keys;
}

// A record no check has seen: tags with values of other types, unsigned,
// missing and infinite values, texts over the limits.
PBPointRef HostileRecord(std::mt19937& rng) {
  auto record = std::make_shared<PBPoint>();
  record->name = Pick(rng, {"pb", "", "long.measurement"});
  record->time = static_cast<int64_t>(rng() % 3) * 1'600'000'000'000'000'000;
  const int n = static_cast<int>(rng() % 6);
  for (int i = 0; i < n; i++) {
    std::string key = Pick(rng, HostileKeys());
    switch (rng() % 8) {
      case 0:
        record->fields.AddTag(key, Pick(rng, {"v", "ab\\", "line\nbreak", "vvvvvv"}));
        break;
      case 1:
        record->fields.push_back(NewKV(key, uint64_t{18446744073709551615ULL}));
        break;
      case 2:
        record->fields.push_back(NewKV(key, int64_t{7}));
        record->fields[record->fields.Len() - 1]->is_tag = true;
        break;
      case 3:
        record->fields.push_back(NewKV(key, std::string("text")));
        break;
      case 4:
        record->fields.push_back(NewKV(key, std::numeric_limits<double>::infinity()));
        break;
      case 5:
        record->fields.push_back(NewKV(key, int64_t{1}));
        record->fields[record->fields.Len() - 1]->val = FieldVal{};
        break;
      default:
        record->fields.push_back(NewKV(key, uint64_t{5}));
    }
  }
  return record;
}

// Written in the protobuf JSON form (a float that JSON cannot carry fails
// the element, and then the body).
std::string ProtobufFormJSON(std::mt19937& rng) {
  return Point(HostileRecord(rng)).PBJson().value_or("null");
}

std::string JSONElement(std::mt19937& rng) {
  if (rng() % 6 == 0) return ProtobufFormJSON(rng);
  std::string e = absl::StrCat(R"({"measurement":)", JSONText(Pick(rng, {"m", "", "cpu.x"})));
  if (rng() % 4 != 0) {
    e += R"(,"tags":{)";
    const int n = static_cast<int>(rng() % 4);
    for (int i = 0; i < n; i++) {
      if (i > 0) e += ',';
      absl::StrAppend(&e, JSONText(Pick(rng, HostileKeys())), ":",
                      JSONText(Pick(rng, {"v", "ab\\c", "a\\", "vvvvvv", "two\nlines"})));
    }
    e += '}';
  }
  e += R"(,"fields":{)";
  const int n = 1 + static_cast<int>(rng() % 5);
  for (int i = 0; i < n; i++) {
    if (i > 0) e += ',';
    absl::StrAppend(&e, JSONText(Pick(rng, HostileKeys())), ":",
                    Pick(rng, {"1", "-2.5", "null", "true", "\"s\"", "\"a longer text\"",
                               "18446744073709551615", "1e300", "[1,2]", "{\"in\":1}"}));
  }
  e += '}';
  return e + Pick(rng, {"", R"(,"time":0)", R"(,"time":1600000000000000000)"}) + "}";
}

class CheckOnceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Init(); }
};

using Reading = std::function<absl::StatusOr<std::vector<PointRef>>(std::string_view, const Cfg&)>;

// Bodies of 1 to 4 generated parts, decoded under every option set and read
// as the decoder that checked every time read them; most must decode.
void ExpectAsCheckedEveryTime(Encoding enc, uint32_t seed,
                              const std::function<std::string(std::mt19937&)>& part,
                              const std::string& sep, const std::string& open,
                              const std::string& close, const Reading& checked_every_time) {
  std::mt19937 rng(seed);
  int decoded = 0, bodies = 0;
  for (const auto& set : OptionSets()) {
    std::vector<Option> opts = set.opts;
    opts.push_back(WithTimestamp(kDefaultTime));
    auto cfg = GetCfg(opts);
    for (int b = 0; b < 300; b++, bodies++) {
      std::vector<std::string> parts(1 + rng() % 4);
      for (auto& p : parts) p = part(rng);
      const std::string body = open + absl::StrJoin(parts, sep) + close;
      auto want = checked_every_time(body, *cfg);
      auto got = Decoded(enc, body, opts);
      ASSERT_EQ(want.ok(), got.ok()) << set.what << "\n" << body << "\n" << got.status();
      if (!got.ok()) continue;
      decoded++;
      ASSERT_EQ(SeenAll(got), SeenAll(want)) << set.what << "\n" << body;
    }
    PutCfg(std::move(cfg));
  }
  EXPECT_GT(decoded, bodies * 3 / 4);
}

TEST_F(CheckOnceTest, LineProtocolAsCheckedEveryTime) {
  ExpectAsCheckedEveryTime(Encoding::kLineProtocol, 70, LPLine, "\n", "", "", CheckedEveryTimeLP);
}

TEST_F(CheckOnceTest, JSONAsCheckedEveryTime) {
  ExpectAsCheckedEveryTime(Encoding::kJSON, 71, JSONElement, ",", "[", "]", CheckedEveryTimeJSON);
}

// A deep copy, so that checking one leaves the other as it was.
Point Copy(const Point& p) {
  Point copy(std::make_shared<PBPoint>(*p.PB()));
  for (size_t k = 0; k < copy.KVs().Len(); k++) {
    copy.KVs()[k] = std::make_shared<Field>(*copy.KVs()[k]);
  }
  return copy;
}

// The answers given without checking agree with the check itself: a point
// passes exactly when checking it raises no warning, and the check then does
// what CheckPassed does; a settled check, checked again, does the same.
TEST_F(CheckOnceTest, ReadOnlyAnswersAgreeWithTheCheck) {
  std::mt19937 rng(72);
  int passed = 0, settled = 0;
  for (const auto& set : OptionSets()) {
    auto cfg = GetCfg(set.opts);
    for (int i = 0; i < 400; i++) {
      Point checked(HostileRecord(rng));
      Point passing = Copy(checked);
      const bool passes = PassesCheck(checked, *cfg);
      Checker checker(*cfg);
      checker.Check(checked);
      EXPECT_EQ(passes, checked.Warns().empty()) << set.what << "\n" << Seen(checked);
      if (passes) {
        passed++;
        CheckPassed(passing, *cfg);
        EXPECT_EQ(Seen(passing), Seen(checked)) << set.what;
      }
      if (!checker.Settled()) continue;
      settled++;
      Point again = Copy(checked);
      Checker(*cfg).Check(again);
      CheckPassed(checked, *cfg);
      EXPECT_EQ(Seen(again), Seen(checked)) << set.what;
    }
    PutCfg(std::move(cfg));
  }
  EXPECT_GT(passed, 100);
  EXPECT_GT(settled, passed + 100);
}

// What a producer tells the check of a list, where true, changes nothing of
// what the check makes of the point: keys unique only where they are, a
// part of the entries that pass alone (one-entry points that pass) marked,
// the name, at times, where it passes with one plain field, and at times the
// count of tags.
TEST_F(CheckOnceTest, WhatIsKnownLeavesTheCheckAsItWas) {
  std::mt19937 rng(73);
  int vouched = 0, named_vouched = 0, counted = 0;
  for (const auto& set : OptionSets()) {
    auto cfg = GetCfg(set.opts);
    cfg->timestamp = kDefaultTime;
    for (int i = 0; i < 400; i++) {
      Point full(HostileRecord(rng));
      Point known_of = Copy(full);
      KnownList known;
      absl::flat_hash_set<std::string> keys;
      for (size_t k = 0; k < full.KVs().Len(); k++) {
        keys.insert(full.KVs()[k]->key);
        Point alone(std::make_shared<PBPoint>());
        alone.PB()->name = "m";
        alone.KVs().push_back(full.KVs()[k]);
        if (rng() % 4 != 0 && PassesCheck(alone, *cfg)) known.passing |= uint64_t{1} << k;
      }
      known.keys_unique = keys.size() == full.KVs().Len() && rng() % 4 != 0;
      Point named(std::make_shared<PBPoint>());
      named.PB()->name = full.Name();
      named.KVs().push_back(NewKV("f", int64_t{1}));
      known.name_passes = rng() % 4 != 0 && PassesCheck(named, *cfg);
      if (rng() % 2 == 0) known.tags = static_cast<int>(full.KVs().TagCount());
      const size_t n = full.KVs().Len();
      counted +=
          known.tags >= 0 && n > 0 && n < 64 && known.passing == (uint64_t{1} << n) - 1 ? 1 : 0;
      vouched += known.passing != 0 ? 1 : 0;
      named_vouched += known.name_passes ? 1 : 0;
      EXPECT_EQ(PassesCheck(known_of, *cfg, known), PassesCheck(full, *cfg)) << set.what;
      FinishPoint(full, *cfg, KnownList{});
      FinishPoint(known_of, *cfg, known);
      EXPECT_EQ(Seen(known_of), Seen(full)) << set.what;
    }
    PutCfg(std::move(cfg));
  }
  EXPECT_GT(vouched, 1000);
  EXPECT_GT(named_vouched, 1000);
  EXPECT_GT(counted, 50);
}

// The line-protocol reading that parsed the whole body into line-protocol
// points first and then read each one again into a point.
absl::StatusOr<std::vector<PointRef>> ReadAfterParse(std::string_view body, const Cfg& cfg,
                                                     std::vector<bool>* settled) {
  settled->clear();
  if (body.empty()) return absl::InvalidArgumentError("empty data");
  std::vector<lineproto::Point> lps;
  absl::Status s = lineproto::ParsePointsWithPrecision(
      body, lineproto::Time::FromUnixNanos(cfg.timestamp), "ns", &lps);
  if (!s.ok()) {
    return WrapSentinel(ErrInvalidLineProtocol(),
                        absl::StrFormat("%s. Origin data: %s", s.message(), base::Quote(body)));
  }
  std::vector<PointRef> out;
  const Cfg built;
  Checker checker(cfg);
  lineproto::FieldStore store;
  PointBlocks blocks(lps.size());
  for (auto& lp : lps) {
    for (const auto& t : cfg.extra_tags) {
      if (!lp.HasTag(t->key)) lp.AddTag(t->key, std::get<kValS>(t->val));
    }
    PointRef pt = FromModelsLP(lp, store, blocks, /*check=*/false);
    if (!pt) continue;
    bool settles = CheckBuilt(*pt, built, cfg, /*keys_unique=*/true);
    if (cfg.key_sorted) pt->KVs().Sort();
    if (!settles) {
      checker.Check(*pt);
      checker.ResetWarns();
      settles = checker.Settled();
    }
    if (cfg.key_sorted) pt->KVs().Sort();
    if (lp.Timestamp().empty()) pt->SetFlag(FlagDefaultTime);
    out.push_back(std::move(pt));
    settled->push_back(settles);
  }
  return out;
}

// Picks from `good`, and in a hostile line from `bad` too.
std::string PickOf(std::mt19937& rng, bool hostile, const std::vector<std::string>& good,
                   const std::vector<std::string>& bad) {
  const size_t n = good.size() + (hostile ? bad.size() : 0);
  const size_t k = rng() % n;
  return k < good.size() ? good[k] : bad[k - good.size()];
}

// A line of any shape: keys and values escaped or not, every value kind and,
// in a hostile line, malformed forms, timestamps out of range, blanks,
// comments and CR.
std::string AnyLine(std::mt19937& rng) {
  if (rng() % 25 == 0) return Pick(rng, {"", "# comment", "   ", "\t# tabbed comment"});
  const bool hostile = rng() % 6 == 0;
  std::string line = PickOf(rng, hostile, {"", "", "", " ", "\t"}, {});
  line += PickOf(rng, hostile, {"m", "cpu", "m.x", "m\\ n", "m\\,n", "a=b", "q\"x"},
                 {"#m", "", ",m", "m\\"});
  std::vector<std::string> tag_keys = {"host", "a.b",   "a_b",   "source", "t",    "f",        "z",
                                       "name", "abc\\d", "k\\,k", "k\\=k",  "k\\ k", LongKey()};
  std::shuffle(tag_keys.begin(), tag_keys.end(), rng);
  tag_keys.resize(rng() % 5);
  if (hostile && !tag_keys.empty() && rng() % 4 == 0) tag_keys.push_back(tag_keys[0]);
  for (const auto& key : tag_keys) {
    absl::StrAppend(&line, ",", key, "=",
                    PickOf(rng, hostile,
                           {"v", "v", "host-7", "ab\\c", "x.y", "e", "v\\,w", "v\\ w", "vvvvvv"},
                           {"a=b", ""}));
  }
  line += PickOf(rng, hostile, {" ", " ", " ", "  ", " \t"}, {});
  const int fields = 1 + static_cast<int>(rng() % 5);
  for (int i = 0; i < fields; i++) {
    if (i > 0) line += ',';
    absl::StrAppend(
        &line,
        PickOf(rng, hostile,
               {"f", "g", "a.b", "a_b", "host", "usage", "usage_user", "count", "\tk",
                std::string("\0k", 2), "k\\ k", "k\\\"k", "k\\,k", "k\\=k", "x\\", "\"q",
                "r.k", LongKey()},
               {""}),
        "=",
        PickOf(rng, hostile,
               {"1i", "-3i", "9223372036854775807i", "5u", "18446744073709551615u", "1", "-.5",
                "0.25", "1e-3", "1E5", "12345678901234567890123456", "t", "F", "true", "False",
                "TRUE", "\"str\"", "\"a, b=c d\"", "\"esc\\\"aped\\\\\"", "\"two\nlines\"",
                "\"aGk=\"b", "\"\"b", "[1i,2i]", "[1.5,2]", "[t,f]", "[\"a\",\"b,c\"]", "[5u]",
                "[\"aGk=\"b]", "[]"},
               {"9223372036854775808i", "18446744073709551616u", "-1u", "1e400", "1.5.5", "NaN",
                "-Inf", "+1", "1.0i", "tru", "\"open", "\"x\"y", "\"x\"\"", "\"!!\"b",
                "\"aGk=\"bx", "[1i,2u]", "[1.5,NaN]", "[\"a\",1i]", "[1i,[2i]]", "[1i", "1i]",
                ""}));
  }
  // Times below zero that parse are left out: the point takes the current
  // time for them, which two readings cannot share.
  line += PickOf(rng, hostile, {"", "", " 0", " 1600000000000000000", " 9223372036854775806", " 5  "},
                 {" 9223372036854775807", " 9223372036854775807000", " -9223372036854775807",
                  " 12a", " 1 2", " -", "\r"});
  return line;
}

// Bodies of 1 to 6 lines read as the reading that parsed them first read
// them, under every option set: the same points and marks, or the same
// error.
TEST_F(CheckOnceTest, LinesReadFromTheirScanAsAfterTheParse) {
  std::mt19937 rng(74);
  int read = 0, failed = 0, bodies = 0;
  for (const auto& set : OptionSets()) {
    std::vector<Option> opts = set.opts;
    opts.push_back(WithTimestamp(kDefaultTime));
    auto cfg = GetCfg(opts);
    for (int b = 0; b < 200; b++, bodies++) {
      std::vector<std::string> lines(1 + rng() % 6);
      for (auto& l : lines) l = AnyLine(rng);
      const std::string body = absl::StrJoin(lines, rng() % 8 == 0 ? "\r\n" : "\n");
      std::vector<bool> want_settled, got_settled;
      auto want = ReadAfterParse(body, *cfg, &want_settled);
      auto got = ParseLPPoints(body, cfg.get(), &got_settled);
      ASSERT_EQ(SeenAll(got), SeenAll(want)) << set.what << "\n" << body;
      ASSERT_EQ(got_settled, want_settled) << set.what << "\n" << body;
      (got.ok() ? read : failed)++;
    }
    PutCfg(std::move(cfg));
  }
  EXPECT_GT(read, bodies / 3);
  EXPECT_GT(failed, bodies / 5);
}

// A failed parse counts as parsed exactly the points it gives.
TEST_F(CheckOnceTest, FailedParseCountsThePointsItGives) {
  std::mt19937 rng(75);
  int failed = 0;
  for (int b = 0; b < 1000; b++) {
    std::vector<std::string> lines(1 + rng() % 6);
    for (auto& l : lines) l = AnyLine(rng);
    const std::string body = absl::StrJoin(lines, "\n");
    std::vector<lineproto::Point> lps;
    absl::Status s = lineproto::ParsePointsWithPrecision(
        body, lineproto::Time::FromUnixNanos(kDefaultTime), "ns", &lps);
    if (s.ok()) continue;
    failed++;
    EXPECT_TRUE(absl::StrContains(s.message(), absl::StrCat("\nwith ", lps.size(), " point parse ok, ")))
        << body << "\n" << s.message();
  }
  EXPECT_GT(failed, 250);
}

}  // namespace
}  // namespace qv::point
