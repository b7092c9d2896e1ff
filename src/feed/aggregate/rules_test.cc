/*
 * Tests the path of a rule set from text to prepared state: decoding from TOML and JSON, the forms
 * of default_window, the errors of Setup, and the windows, white-lists and hash it produces. Two
 * sets are compared through raw, the JSON text Setup writes of the configured fields, so Setup has
 * to run on both before the comparison. Error messages are mostly matched word for word, which
 * makes their wording part of what is tested. The hash primitives are checked against fixed values
 * at the end.
 */
#include "feed/aggregate/rules.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/test_temp_dir.h"
#include "feed/aggregate/ptwrap.h"
#include "point/point.h"
#include "point/shell_testutil.h"

namespace qv::feed::aggregate {
namespace {

// Decodes without running Setup, so tests can look at the configured values first. A decoding
// failure is recorded but does not stop the test, and the set is returned as far as it was filled.
AggregatorConfigure FromToml(const std::string& text) {
  AggregatorConfigure c;
  absl::Status s = c.UnmarshalTOML(text);
  EXPECT_TRUE(s.ok()) << s;
  return c;
}

// An OK status has an empty message, which lets the tables below use "" for success.
std::string Msg(const absl::Status& s) { return std::string(s.message()); }

// The TOML result is checked field by field, and the JSON result is then compared with it as a
// whole. The unknown_key line appears in the TOML alone, so equal texts also show that it left no
// trace.
TEST(Rules, DecodesTomlAndJsonAlike) {
  const char* toml = R"(
default_window = "1m30s"
action = "passthrough"
delete_rules_point = true
unknown_key = 1

[[aggregate_rules]]
name = "cpu"
group_by = ["host", "env"]
[aggregate_rules.select]
category = "metric"
measurements = ["cpu", "reg:^mem"]
metric_name = ["usage"]
condition = "{ host = 'a' }"
[aggregate_rules.algorithms.p]
method = "quantiles"
source_field = "usage"
window = 20
add_tags = { from = "agent" }
quantile_opts = { percentiles = [0.5, 0.99] }
)";
  AggregatorConfigure t = FromToml(toml);
  // 1m30s is 90 seconds, or 90 * 10^9 nanoseconds.
  EXPECT_EQ(t.default_window, 90000000000);
  EXPECT_EQ(t.action, "passthrough");
  EXPECT_TRUE(t.delete_rules_point);
  // An ASSERT, because the lines after it dereference the first rule.
  ASSERT_TRUE(t.aggregate_rules && t.aggregate_rules->size() == 1);
  const AggregateRule& r = *t.aggregate_rules->at(0);
  EXPECT_EQ(r.name, "cpu");
  ASSERT_NE(r.selector, nullptr);
  EXPECT_EQ(r.selector->category, "metric");
  EXPECT_EQ(*r.selector->measurements, (std::vector<std::string>{"cpu", "reg:^mem"}));
  EXPECT_EQ(r.selector->condition, "{ host = 'a' }");
  const AggregationAlgoConfig& a = *r.algorithms->at("p");
  EXPECT_EQ(a.method, "quantiles");
  // The window is a bare count of nanoseconds, not a duration text.
  EXPECT_EQ(a.window, 20);
  EXPECT_EQ(a.add_tags->at("from"), "agent");
  EXPECT_EQ(a.quantile_opts->percentiles, (std::vector<double>{0.5, 0.99}));

  // The gateway's JSON form; keys match without regard to case as well.
  AggregatorConfigure j;
  ASSERT_TRUE(j.UnmarshalJSON(R"({"default_window": 90000000000, "Action": "passthrough",
    "delete_rules_point": true, "aggregate_rules": [{"name": "cpu", "group_by": ["host", "env"],
    "select": {"category": "metric", "measurements": ["cpu", "reg:^mem"],
               "metric_name": ["usage"], "condition": "{ host = 'a' }"},
    "algorithms": {"p": {"method": "quantiles", "source_field": "usage", "window": 20,
       "add_tags": {"from": "agent"}, "quantile_opts": {"percentiles": [0.5, 0.99]}}}}]})")
                  .ok());
  // Before Setup both raw texts are empty and both hashes 0, so comparing them would prove
  // nothing.
  ASSERT_TRUE(t.Setup().ok());
  ASSERT_TRUE(j.Setup().ok());
  EXPECT_EQ(t.raw, j.raw);
  EXPECT_EQ(t.hash, j.hash);
}

// Python's TOML reader turns the same rule file into the JSON form; both
// roads end in the same rule set.
TEST(Rules, TomlAgreesWithTomllib) {
  // Packs many TOML spellings into one text: digit separators, a hexadecimal integer, literal and
  // multi-line strings, dotted and quoted keys, a trailing comma, exponents, a unicode escape and
  // inline tables. Entry h carries two kinds of options, and the last rule has neither name nor
  // algorithms, so missing parts are compared as well.
  const std::string text = R"(
default_window = 60_000_000_000
action = 'drop'
[[aggregate_rules]]
name = """multi
line"""
group_by = [ 'b',
  "a", ]
select.category = "logging"
select.measurements = ['reg:^x\d+$', "y\tz"]
select.metric_name = ["v"]
[aggregate_rules.algorithms."q 1"]
method = "Quantiles"
window = 0x10
quantile_opts.percentiles = [0.25, 1e-7, 5e-1]
add_tags = { "k.1" = "\u00e9<", k2 = '' }
[aggregate_rules.algorithms.h]
method = "histogram"
histogram_opts = { buckets = [-1.5, 0, 3] }
expo_opts = { max_buckets = -3 }
[[aggregate_rules]]
select = { category = "metric" }
)";
  base::TestTempDir dir;
  std::ofstream(dir.At("aggr.toml")) << text;
  int rc = 0;
  // The script reads the file that was just written and prints it as JSON; its error output is
  // discarded so that the captured text holds nothing else.
  std::string json = point::testutil::ShellOutput(
      "python3 -c 'import json, sys, tomllib; json.dump(tomllib.load(open(sys.argv[1], \"rb\")), "
      "sys.stdout)' " +
          dir.At("aggr.toml") + " 2>/dev/null",
      &rc);
  // Skips when the command failed without printing anything. Output from a failing command still
  // goes on to the decoder and is shown if it does not parse.
  if (rc != 0 && json.empty()) GTEST_SKIP() << "python3 with tomllib is not installed";
  AggregatorConfigure from_toml = FromToml(text);
  AggregatorConfigure from_json;
  ASSERT_TRUE(from_json.UnmarshalJSON(json).ok()) << json;
  ASSERT_TRUE(from_toml.Setup().ok());
  ASSERT_TRUE(from_json.Setup().ok());
  // Covers the options, tags and escapes at once. The window written as 0x10 has to appear as 16
  // on both sides.
  EXPECT_EQ(from_toml.raw, from_json.raw);
  // Checked directly, since equal texts would not reveal a line break that both roads had changed
  // in the same way.
  EXPECT_EQ(from_toml.aggregate_rules->at(0)->name, "multi\nline");
}

// Each case gives either a value in nanoseconds or an error message; want is compared only when
// err is empty. "0" is a valid duration without a unit, while "1" is not. A bare 60 means 60
// nanoseconds, whereas "1m" means 60000000000.
TEST(Rules, DefaultWindowForms) {
  struct Case {
    std::string toml;
    int64_t want;
    std::string err;
  } cases[] = {
      {"default_window = \"1m\"", 60000000000, ""},
      {"default_window = 60", 60, ""},
      {"default_window = 2.9", 2, ""},
      {"default_window = -2.9", -2, ""},
      {"default_window = \"0\"", 0, ""},
      {"default_window = \"\"", 0, ""},
      {"default_window = \"-1.5s\"", -1500000000, ""},
      {"default_window = \"2µs\"", 2000, ""},
      {"default_window = true", 0, "unsupported default_window type bool"},
      {"default_window = [1]", 0, "unsupported default_window type []interface {}"},
      {"default_window = \"5x\"", 0, "time: unknown unit \"x\" in duration \"5x\""},
      {"default_window = \"1\"", 0, "time: missing unit in duration \"1\""},
      {"default_window = nan", 0, "json: unsupported value: NaN"},
  };
  for (const Case& c : cases) {
    // A new set for each case, because an empty text leaves default_window at its earlier value:
    // the expected 0 is the initial one.
    AggregatorConfigure conf;
    absl::Status s = conf.UnmarshalTOML(c.toml);
    EXPECT_EQ(Msg(s), c.err) << c.toml;
    if (c.err.empty()) {
      EXPECT_EQ(conf.default_window, c.want) << c.toml;
    }
  }
  // The JSON form takes an integer count of nanoseconds only.
  AggregatorConfigure j;
  EXPECT_EQ(Msg(j.UnmarshalJSON(R"({"default_window": "1m"})")),
            "json: cannot unmarshal string into Go struct field AggregatorConfigure.default_window "
            "of type time.Duration");
  // The error names the innermost record, then the path of keys leading to the field, without the
  // index of the rule in its list.
  EXPECT_EQ(Msg(j.UnmarshalJSON(R"({"aggregate_rules": [{"select": {"category": 3}}]})")),
            "json: cannot unmarshal number 3 into Go struct field "
            "RuleSelector.aggregate_rules.select.category of type string");
  // Malformed input just has to fail; the wording of the parsers is not fixed here.
  EXPECT_FALSE(j.UnmarshalJSON("{").ok());
  EXPECT_FALSE(j.UnmarshalTOML("a = ").ok());
}

// Each text decodes without error and fails in Setup. An expected "?" means that some error is
// required but its wording is left open. Algorithm errors begin with the rule's name, while an
// invalid category is reported without it.
TEST(Rules, SetupErrors) {
  struct Case {
    std::string toml;
    std::string err;
  } cases[] = {
      {"action = 'Drop'", "invalid action: Drop"},
      {"[[aggregate_rules]]\nname = 'r'", "aggregate rule \"r\" missing selector"},
      {"[[aggregate_rules]]\nselect = { category = 'metrics' }", "invalid category: metrics"},
      {"[[aggregate_rules]]\nselect = { category = 'llm' }", "invalid category: llm"},
      {"[[aggregate_rules]]\nselect = { category = 'metric', condition = '{ a = ' }", "?"},
      {"[[aggregate_rules]]\nselect = { category = 'metric', measurements = ['reg:(('] }", "?"},
      {"[[aggregate_rules]]\nname = 'r'\nselect = { category = 'metric' }\n"
       "[aggregate_rules.algorithms]\n' ' = { method = 'avg' }",
       "aggregate rule \"r\": algorithm name is empty"},
      {"[[aggregate_rules]]\nname = 'r'\nselect = { category = 'metric' }\n"
       "[aggregate_rules.algorithms]\na = { source_field = 'x' }",
       "aggregate rule \"r\": algorithm \"a\" missing method"},
      {"[[aggregate_rules]]\nname = 'r'\nselect = { category = 'metric' }\n"
       "[aggregate_rules.algorithms]\na = { method = ' METHOD_UNSPECIFIED' }",
       "aggregate rule \"r\": algorithm \"a\" missing method"},
      {"[[aggregate_rules]]\nname = 'r'\nselect = { category = 'metric' }\n"
       "[aggregate_rules.algorithms]\na = { method = 'expo_histogram' }",
       "aggregate rule \"r\": algorithm \"a\": method \"expo_histogram\" is not supported"},
      {"[[aggregate_rules]]\nname = 'r'\nselect = { category = 'metric' }\n"
       "[aggregate_rules.algorithms]\na = { method = 'P99' }",
       "aggregate rule \"r\": algorithm \"a\" has unknown method \"P99\""},
      {"[[aggregate_rules]]\nname = 'r'\nselect = { category = 'metric' }\n"
       "[aggregate_rules.algorithms]\na = { method = 'quantiles' }",
       "aggregate rule \"r\": algorithm \"a\": quantiles requires quantile_opts.percentiles"},
      {"[[aggregate_rules]]\nname = 'r'\nselect = { category = 'metric' }\n"
       "[aggregate_rules.algorithms]\na = { method = 'quantiles', histogram_opts = {}, "
       "quantile_opts = { percentiles = [0.5] } }",
       "aggregate rule \"r\": algorithm \"a\": quantiles requires quantile_opts.percentiles"},
      {"[[aggregate_rules]]\nname = 'r'\nselect = { category = 'metric' }\n"
       "[aggregate_rules.algorithms]\na = { method = 'quantiles', quantile_opts = { percentiles "
       "= [0.5, 1.5, 2] } }",
       "aggregate rule \"r\": algorithm \"a\": percentile 1.5 out of range [0,1]"},
      // Of two bad entries the first by name is reported.
      {"[[aggregate_rules]]\nname = 'r'\nselect = { category = 'metric' }\n"
       "[aggregate_rules.algorithms]\nz = { method = 'zz' }\nb = { method = 'bb' }",
       "aggregate rule \"r\": algorithm \"b\" has unknown method \"bb\""},
  };
  for (const Case& c : cases) {
    // Decoding is expected to succeed here, which places the failure in Setup and not in the
    // decoder.
    AggregatorConfigure conf = FromToml(c.toml);
    absl::Status s = conf.Setup();
    ASSERT_FALSE(s.ok()) << c.toml;
    if (c.err != "?") {
      EXPECT_EQ(Msg(s), c.err) << c.toml;
    }
    // The hash is written in the last step of Setup, so a set that failed on its first run still
    // has 0.
    EXPECT_EQ(conf.hash, 0u) << c.toml;
  }
  // TOML has no null, so null rules and null algorithms can be tried through JSON only.
  AggregatorConfigure nil_rule;
  ASSERT_TRUE(nil_rule.UnmarshalJSON(R"({"aggregate_rules": [null]})").ok());
  EXPECT_EQ(Msg(nil_rule.Setup()), "aggregate rule is nil");
  AggregatorConfigure nil_algo;
  ASSERT_TRUE(nil_algo
                  .UnmarshalJSON(R"({"aggregate_rules": [{"name": "r", "select":
                      {"category": "metric"}, "algorithms": {"a": null}}]})")
                  .ok());
  EXPECT_EQ(Msg(nil_algo.Setup()), "aggregate rule \"r\": algorithm \"a\" is nil");
}

TEST(Rules, SetupPreparesAndHashes) {
  AggregatorConfigure empty;
  ASSERT_TRUE(empty.Setup().ok());
  // Missing rules are written as null, and the zero, empty and false values at the top level are
  // written out, unlike those inside expo_opts.
  EXPECT_EQ(
      empty.raw,
      R"({"default_window":0,"aggregate_rules":null,"action":"","delete_rules_point":false})");
  EXPECT_EQ(empty.hash, XXH(empty.raw));
  EXPECT_EQ(XXH(""), 0xef46db3751d8e999u);  // the published XXH64 of nothing

  // The windows 0, 10 and 11 lie on both sides of the limit for default_window. The other values
  // exercise the hash text: unsorted group-by keys and tags, characters that get escaped, very
  // small and very large buckets, and a zero option.
  AggregatorConfigure c = FromToml(R"(
default_window = "1m"
[[aggregate_rules]]
name = "r"
group_by = ["b", "a"]
select = { category = "metric", metric_name = ["x"], measurements = [] }
[aggregate_rules.algorithms]
w0 = { method = " MAX ", window = 0 }
w10 = { method = "merge_histogram", window = 10, histogram_opts = { buckets = [1e-7, 1e21, 0.5] } }
w11 = { method = "count", window = 11, add_tags = { b = "<&>", a = "1" }, expo_opts = { max_scale = 0, record_min_max = true } }
)");
  ASSERT_TRUE(c.Setup().ok());
  const AggregateRule& r = *c.aggregate_rules->at(0);
  EXPECT_EQ(*r.group_by, (std::vector<std::string>{"a", "b"}));
  // 0 and 10 are at or below the limit and take the default of one minute, 60000000000; 11 is
  // kept.
  EXPECT_EQ(r.aggregation_opts.at("w0")->window, 60000000000);
  EXPECT_EQ(r.aggregation_opts.at("w10")->window, 60000000000);
  EXPECT_EQ(r.aggregation_opts.at("w11")->window, 11);
  EXPECT_EQ(r.aggregation_opts.at("w0")->method, " MAX ");  // sent as written
  // Pins the exact text, since a change of one byte changes the hash. The group-by keys are
  // sorted, but the windows are still the configured 0 and 10. The empty measurements list is [],
  // missing tags are null, max_scale 0 is omitted, and the characters <, & and > are written as
  // unicode escapes.
  EXPECT_EQ(
      c.raw,
      R"({"default_window":60000000000,"aggregate_rules":[{"name":"r","select":)"
      R"({"category":"metric","measurements":[],"metric_name":["x"],"condition":""},)"
      R"("group_by":["a","b"],"algorithms":{)"
      R"("w0":{"method":" MAX ","source_field":"","window":0,"add_tags":null,)"
      R"("histogram_opts":null,"expo_opts":null,"quantile_opts":null},)"
      R"("w10":{"method":"merge_histogram","source_field":"","window":10,"add_tags":null,)"
      R"("histogram_opts":{"buckets":[1e-7,1e+21,0.5]},"expo_opts":null,"quantile_opts":null},)"
      R"("w11":{"method":"count","source_field":"","window":11,)"
      R"("add_tags":{"a":"1","b":"\u003c\u0026\u003e"},"histogram_opts":null,)"
      R"("expo_opts":{"record_min_max":true},"quantile_opts":null}}}],)"
      R"("action":"","delete_rules_point":false})");
  EXPECT_EQ(c.hash, XXH(c.raw));

  // Set up again: the same state.
  std::string raw = c.raw;
  // Setup changes the rules in place, so r still refers to the live rule. One white-list entry
  // shows that the list was rebuilt and not extended, and the window of w10 is again derived from
  // the configured 10.
  ASSERT_TRUE(c.Setup().ok());
  EXPECT_EQ(c.raw, raw);
  EXPECT_EQ(r.selector->fields_whitelist.size(), 1u);
  EXPECT_EQ(r.aggregation_opts.at("w10")->window, 60000000000);
}

TEST(Rules, HashSteps) {
  // The chain's first step as the combining rule works it out.
  const uint64_t v = 0x0123456789abcdef;
  // The constant is kHashSeed + 0x9e3779b9 worked out by hand: the low halves 0x7f4a7c15 and
  // 0x9e3779b9 add up to 0x11d81f5ce, and the carry turns the high half 0x9e3779b9 into
  // 0x9e3779ba. The product wraps modulo 2^64.
  EXPECT_EQ(HashCombine(kHashSeed, v), (v ^ 0x9e3779ba1d81f5ceu) * 0x517cc1b727220a95u);
  // HashToken takes the text first and the running hash second, while HashCombine takes the
  // running hash first.
  EXPECT_EQ(HashToken("abc", 7), HashCombine(7, XXH("abc")));
  EXPECT_EQ(XXH("abc"), 0x44bc2cf5ad770999u);  // the published XXH64 of "abc"
}

}  // namespace
}  // namespace qv::feed::aggregate
