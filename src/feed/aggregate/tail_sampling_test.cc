/*
 * Checks how a tail-sampling configuration is decoded, completed by Init, validated and printed.
 * Text goes through UnmarshalTOML or UnmarshalJSON into a TailSamplingConfigs, Init then fills in
 * defaults and reports problems, and ToString gives a summary that can be compared as a whole. The
 * validation cases skip the decoders and build the objects directly, because they need null
 * entries and a NaN rate. Sections are shared pointers, so a null one means that the section was
 * not configured.
 */
#include "feed/aggregate/tail_sampling.h"

#include <gtest/gtest.h>

#include <limits>

#include "feed/aggregate/test_log.h"

namespace qv::feed::aggregate {
namespace tail_sampling_test {

// Uses EXPECT rather than ASSERT because a fatal gtest assertion needs a function returning void.
// After a failed decode the test goes on with whatever was read.
TailSamplingConfigs FromToml(const std::string& text) {
  TailSamplingConfigs c;
  absl::Status s = c.UnmarshalTOML(text);
  EXPECT_TRUE(s.ok()) << s;
  return c;
}

// The braces fill SamplingPipeline by position, so this depends on the order name, type,
// condition, action, rate. Hash keys stay empty.
SamplingPipelineRef Pipe(std::string name, std::string type, std::string cond, std::string action,
                         double rate = 0) {
  return std::make_shared<SamplingPipeline>(
      SamplingPipeline{std::move(name), std::move(type), std::move(cond), std::move(action), rate});
}

TEST(TailSamplingConfig, DecodesBothForms) {
  TailSamplingConfigs t = FromToml(R"(
version = 7
[trace]
data_ttl = "2m"
[[trace.sampling_pipeline]]
name = "errors"
type = "condition"
condition = "{ status = 'error' }"
action = "keep"
[[trace.sampling_pipeline]]
name = "rest"
type = "probabilistic"
rate = 0.25
hash_keys = ["a", "b"]
[logging]
data_ttl = 5000
[[logging.group_dimensions]]
group_key = "user"
)");
  ASSERT_TRUE(t.Tracing);
  EXPECT_EQ(t.Version, 7);
  // A TTL given as text is parsed as a duration and held in nanoseconds: "2m" is 2 * 60 *
  // 1'000'000'000. The bare integer 5000 under [logging] is taken as nanoseconds already and stays
  // 5000.
  EXPECT_EQ(t.Tracing->DataTTL, 120'000'000'000);
  ASSERT_EQ(t.Tracing->Pipelines.size(), 2u);
  EXPECT_EQ(t.Tracing->Pipelines[1]->Rate, 0.25);
  EXPECT_EQ(t.Tracing->Pipelines[1]->HashKeys, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(t.Logging);
  EXPECT_EQ(t.Logging->DataTTL, 5000);
  EXPECT_EQ(t.Logging->GroupDimensions[0]->GroupKey, "user");
  EXPECT_FALSE(t.RUM);

  // The gateway names the trace list "pipelines" and ignores the file's name.
  TailSamplingConfigs j;
  // The ignored "sampling_pipeline" list has two entries and "pipelines" has one, so the size
  // check below shows which of them was read. The key "unknown" must not make decoding fail.
  ASSERT_TRUE(j.UnmarshalJSON(R"({"trace":{"pipelines":[{"name":"p","type":"condition"}],
      "sampling_pipeline":[{},{}],"data_ttl":9,"unknown":1},"version":3})")
                  .ok());
  ASSERT_EQ(j.Tracing->Pipelines.size(), 1u);
  EXPECT_EQ(j.Tracing->DataTTL, 9);

  // The written JSON reads back to the same summary.
  ASSERT_TRUE(t.Init().ok());
  absl::StatusOr<std::string> json = t.MarshalJSON();
  ASSERT_TRUE(json.ok()) << json.status();
  // The "errors" pipeline has no rate, and a zero rate must be left out. The comma in the search
  // text keeps it from matching the start of the other pipeline's 0.25.
  EXPECT_EQ(json->find("\"rate\":0,"), std::string::npos);
  TailSamplingConfigs back;
  ASSERT_TRUE(back.UnmarshalJSON(*json).ok());
  EXPECT_EQ(ToString(&back), ToString(&t));

  TailSamplingConfigs bad;
  EXPECT_FALSE(bad.UnmarshalTOML("[trace\n").ok());
  // Durations as text belong to the TOML form; in JSON the TTL has to be a number, so even a
  // well-formed "1m" is refused.
  EXPECT_FALSE(bad.UnmarshalJSON("{\"trace\":{\"data_ttl\":\"1m\"}}").ok());
  EXPECT_FALSE(bad.UnmarshalTOML("[trace]\ndata_ttl = \"soon\"\n").ok());
}

TEST(TailSamplingConfig, InitDefaultsAndBuiltins) {
  TailSamplingConfigs c = FromToml(R"(
[trace]
[[trace.builtin_metrics]]
name = "trace_duration"
enabled = false
[logging]
[rum]
)");
  // The bare [logging] and [rum] headers are enough to create their sections, which Init then
  // fills.
  ASSERT_TRUE(c.Init().ok());
  EXPECT_EQ(c.Tracing->DataTTL, kTraceDefaultTTL);
  EXPECT_EQ(c.Tracing->GroupKey, "trace_id");
  EXPECT_EQ(c.Logging->DataTTL, kGroupDefaultTTL);
  std::vector<std::string> names;
  for (const auto& m : c.Tracing->BuiltinMetrics)
    names.push_back(m->Name + (m->Enabled ? "+" : "-"));
  // The configured trace_duration stays first and stays disabled. Init appends the other five
  // built-ins as enabled and does not add a second trace_duration.
  EXPECT_EQ(names, (std::vector<std::string>{"trace_duration-", "trace_total_count+",
                                             "trace_kept_count+", "trace_dropped_count+",
                                             "trace_error_count+", "span_total_count+"}));
  EXPECT_EQ(c.Logging->BuiltinMetrics.size(), 4u);
  EXPECT_EQ(c.RUM->BuiltinMetrics.size(), 3u);
  // Pins the complete text, including separators and the order of sections. The default TTLs show
  // up as 5m0s for traces and 1m0s for the two grouped sections.
  EXPECT_EQ(
      ToString(&c),
      "TailSamplingConfigs{version=0, trace={ttl=5m0s, version=0, group_key=\"trace_id\", "
      "pipelines=[], derived_metrics=[]}, trace_builtin_metrics=[{name=\"trace_duration\","
      "enabled=false}, {name=\"trace_total_count\",enabled=true}, "
      "{name=\"trace_kept_count\",enabled=true}, {name=\"trace_dropped_count\",enabled=true}, "
      "{name=\"trace_error_count\",enabled=true}, {name=\"span_total_count\",enabled=true}], "
      "logging={ttl=1m0s, version=0, group_dimensions=[]}, logging_builtin_metrics=["
      "{name=\"logging_total_count\",enabled=true}, {name=\"logging_error_count\","
      "enabled=true}, {name=\"logging_kept_count\",enabled=true}, "
      "{name=\"logging_dropped_count\",enabled=true}], rum={ttl=1m0s, version=0, "
      "group_dimensions=[]}, rum_builtin_metrics=[{name=\"rum_total_count\",enabled=true}, "
      "{name=\"rum_kept_count\",enabled=true}, {name=\"rum_dropped_count\",enabled=true}]}");
}

// Init must not stop at the first problem: messages are joined with "; " in the order in which the
// parts are checked. Each case fills an empty configuration and gives the start of the expected
// message.
TEST(TailSamplingConfig, InitReportsEveryProblem) {
  struct InitCase {
    const char* name;
    std::function<void(TailSamplingConfigs&)> set;
    std::string want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<InitCase> cases = {
      {"group key",
       [](auto& c) {
         c.Tracing = std::make_shared<TraceTailSampling>(TraceTailSampling{.GroupKey = "span_id"});
       },
       "invalid trace group key \"span_id\": trace tail sampling only supports \"trace_id\""},
      {"three at once",
       [](auto& c) {
         c.Tracing = std::make_shared<TraceTailSampling>();
         // Actions are matched with their case, so "Keep" is refused. The null pipeline gets its
         // own message, and checking still goes on to the derived metrics.
         c.Tracing->Pipelines = {Pipe("a", "condition", "", "Keep"), nullptr};
         c.Tracing->DerivedMetrics = {std::make_shared<DerivedMetric>()};
       },
       "trace pipeline: pipeline \"a\" has invalid action \"Keep\"; trace pipeline: pipeline is "
       "nil; trace derived_metrics is not supported yet"},
      {"rates",
       [nan](auto& c) {
         c.Tracing = std::make_shared<TraceTailSampling>();
         // Rates of 1.5 and NaN are errors. A rate of 0 is not: that pipeline is removed with a
         // log line, which is why "zero" does not appear in the expected message.
         c.Tracing->Pipelines = {Pipe("hi", "probabilistic", "", "", 1.5),
                                 Pipe("nan", "probabilistic", "", "", nan),
                                 Pipe("zero", "probabilistic", "", "", 0)};
       },
       "trace pipeline: pipeline \"hi\" has invalid sampling rate 1.5; trace pipeline: pipeline "
       "\"nan\" has invalid sampling rate NaN"},
      {"type and condition",
       [](auto& c) {
         c.Logging = std::make_shared<LoggingTailSampling>();
         auto dim = std::make_shared<GroupDimension>();
         dim->GroupKey = "user";
         dim->Pipelines = {Pipe("t", "sample", "", ""), Pipe("c", "condition", "{ a = ", "drop")};
         // Dimensions without a usable key are named by their index, here 0 and 1, while the third
         // is named by its group key "user". The expected text stops after "invalid condition: ",
         // so the wording of the condition parser's own error is left open.
         c.Logging->GroupDimensions = {nullptr, std::make_shared<GroupDimension>(), dim};
       },
       "logging group_dimensions[0] is nil; logging group_dimensions[1] missing group_key; "
       "logging group \"user\" pipeline: pipeline \"t\" has invalid type \"sample\"; logging "
       "group \"user\" pipeline: pipeline \"c\" invalid condition: "},
      {"rum derived",
       [](auto& c) {
         c.RUM = std::make_shared<RUMTailSampling>();
         auto dim = std::make_shared<GroupDimension>();
         dim->GroupKey = "session";
         // A single null entry is enough: the list is refused for not being empty, whatever it
         // holds.
         dim->DerivedMetrics = {nullptr};
         c.RUM->GroupDimensions = {dim};
       },
       "rum group \"session\" derived_metrics is not supported yet"},
  };
  for (const auto& tc : cases) {
    // Has to exist before Init runs, or the log line about the dropped pipeline would go to the
    // previous logger. Its destructor puts that logger back at the end of each round.
    testing::LibLogCapture log;
    TailSamplingConfigs c;
    tc.set(c);
    absl::Status s = c.Init();
    // Compares as many characters as the expected text has. A message shorter than that is taken
    // whole and so still fails.
    EXPECT_EQ(std::string(s.message()).substr(0, tc.want.size()), tc.want) << tc.name;
    if (std::string(tc.name) == "rates") {
      EXPECT_TRUE(log.Has("drop probabilistic pipeline \"zero\": rate must be greater than zero"));
      EXPECT_EQ(c.Tracing->Pipelines.size(), 2u);  // normalised despite the errors
    }
  }
}

}  // namespace tail_sampling_test
}  // namespace qv::feed::aggregate
