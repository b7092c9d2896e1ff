/*
 * Tests debug runs from script text to result: which script or error a compile picks, what each
 * point's result holds after a normal, failed or stopped run, and the exact JSON and benchmark
 * text. Most cases compile a small script with the Compile helper, run it on points built by
 * MakePoint and then call Cleanup, as the compile contract asks of the caller. The layout, signal
 * and time-splitting cases need no script.
 */
#include "scripthost/debug_run.h"

#include <gtest/gtest.h>

#include "absl/strings/match.h"
#include "scripthost/pt.h"
#include "scripthost/test_points.h"

namespace qv::scripthost::debug_run_test {
namespace {

using testing::Fld;
using testing::MakePoint;
using testing::Tag;

std::shared_ptr<PlScript> Compile(const std::map<std::string, std::string>& texts,
                                  std::string_view name = "s",
                                  point::Category cat = point::Category::kLogging) {
  DebugScript d = CompileDebugScript(cat, texts, name);
  // The streamed message is evaluated only when the expectation fails, so error is not
  // dereferenced while it is null.
  EXPECT_EQ(d.error, nullptr) << d.error->Error();
  return d.script;
}

TEST(DebugRunTest, CompileChoosesTheNamedScriptOrItsError) {
  struct Case {
    const char* label;
    std::map<std::string, std::string> texts;
    bool script, error;
    const char* error_text;
  };
  // The flags tell three outcomes apart: a script, an error, or neither when no text has the
  // chosen name. The third case has a broken sibling and still expects a script.
  const Case cases[] = {
      {"clean", {{"s.p", "add_key(a, 1)"}}, true, false, ""},
      {"own error", {{"s.p", "add_key(a"}}, false, true, "s.p:"},
      {"only another script fails",
       {{"s.p", "add_key(a, 1)"}, {"o.p", "add_key("}},
       true,
       false,
       ""},
      {"missing", {{"o.p", "add_key(a, 1)"}}, false, false, ""},
      {"use of a sibling", {{"s.p", "use(\"o.p\")"}, {"o.p", "add_key(a, 1)"}}, true, false, ""},
  };
  for (const Case& c : cases) {
    DebugScript d = CompileDebugScript(point::Category::kLogging, c.texts, "s");
    EXPECT_EQ(d.script != nullptr, c.script) << c.label;
    // Asserted, not just expected, because the block below depends on whether an error is there.
    ASSERT_EQ(d.error != nullptr, c.error) << c.label;
    if (d.error) {
      EXPECT_TRUE(absl::StrContains(d.error->Error(), c.error_text)) << d.error->Error();
      EXPECT_FALSE(d.error->PosChain.empty()) << c.label;
    }
    if (d.script) d.script->Cleanup();
  }
}

TEST(DebugRunTest, EachPointGetsItsResultAndRunErrorsStayLocal) {
  // One script takes three paths by the value of v: 1 runs to the end, 2 exits before any edit,
  // and 3 marks the point dropped.
  auto s = Compile({{"s.p", R"(
if v == 2 {
  exit()
}
add_key(seen, v)
set_tag(t, "x")
if v == 3 {
  drop()
}
create_point("child", {"h": "a"}, {"n": 1}, ts = 7000000001)
)"}});
  ASSERT_NE(s, nullptr);
  // The first time is 1.5 seconds in nanoseconds, so both parts of the split time show up in the
  // result.
  std::vector<point::PointRef> pts = {
      MakePoint({Fld("v", int64_t{1})}, "m", 1500000000),
      MakePoint({Fld("v", int64_t{2})}, "m", 2),
      MakePoint({Fld("v", int64_t{3}), Tag("k", "kv")}, "m", 3),
  };
  auto res = RunDebugScript(*s, point::Category::kLogging, pts, "s.p");
  ASSERT_EQ(res.size(), 3u);
  ASSERT_TRUE(res[0].point);
  EXPECT_EQ(res[0].point->time, 1);
  EXPECT_EQ(res[0].point->time_ns, 500000000);
  EXPECT_EQ(res[0].point->fields.at("seen"), point::PlainValue(int64_t{1}));
  EXPECT_EQ(res[0].point->tags.at("t"), "x");
  EXPECT_FALSE(res[0].point->dropped);
  ASSERT_TRUE(res[0].create_point);
  ASSERT_EQ(res[0].create_point->size(), 1u);
  EXPECT_EQ((*res[0].create_point)[0].name, "child");
  EXPECT_EQ((*res[0].create_point)[0].tags.at("h"), "a");

  // An exit is a normal end: the point is still returned, just without the edits that come after
  // the exit.
  ASSERT_TRUE(res[1].point);
  EXPECT_FALSE(res[1].point->fields.contains("seen"));
  EXPECT_FALSE(res[1].create_point);

  ASSERT_TRUE(res[2].point);
  EXPECT_TRUE(res[2].point->dropped);
  EXPECT_EQ(res[2].point->tags.at("k"), "kv");
  s->Cleanup();
}

TEST(DebugRunTest, RunErrorIsTheResultsOnlyMember) {
  // The first line adds a key before the division fails, so the test also shows that a failed
  // run's partial edits are not reported.
  auto s = Compile({{"s.p", "add_key(a, 1)\nadd_key(b, 1 / v)"}});
  ASSERT_NE(s, nullptr);
  // Zero makes the division fail and one lets it pass, which shows that the second point still
  // runs after the first one's error.
  std::vector<point::PointRef> pts = {MakePoint({Fld("v", int64_t{0})}),
                                      MakePoint({Fld("v", int64_t{1})})};
  auto res = RunDebugScript(*s, point::Category::kLogging, pts, "s.p");
  ASSERT_EQ(res.size(), 2u);
  ASSERT_NE(res[0].run_error, nullptr);
  EXPECT_FALSE(res[0].point);
  EXPECT_FALSE(res[0].create_point);
  EXPECT_FALSE(res[0].run_error->PosChain.empty());
  ASSERT_TRUE(res[1].point);
  EXPECT_EQ(res[1].run_error, nullptr);
  // Only the failed result is rendered; the prefix pins the two nulls and the key order ahead of
  // the error chain.
  auto json = PipelineResultsJSON({res[0]});
  ASSERT_TRUE(json.ok());
  EXPECT_TRUE(
      absl::StartsWith(*json, R"([{"point":null,"create_point":null,"run_error":{"pos_chain":[)"))
      << *json;
  s->Cleanup();
}

TEST(DebugRunTest, ALoopThatNeverEndsIsStoppedAndKeepsItsProgress) {
  auto s = Compile({{"s.p", "add_key(before, 1)\nfor ;; {\n}\nadd_key(after, 1)"}});
  ASSERT_NE(s, nullptr);
  std::vector<point::PointRef> pts = {MakePoint({Fld("v", int64_t{0})}),
                                      MakePoint({Fld("v", int64_t{1})})};
  // Each point gets its own 20 ms. With one limit for both, the first endless loop would use up
  // the second run's time as well.
  auto res = RunDebugScript(*s, point::Category::kLogging, pts, "s.p", absl::Milliseconds(20));
  ASSERT_EQ(res.size(), 2u);
  for (const auto& r : res) {
    ASSERT_TRUE(r.point);
    // Running out of time is not reported as an error; the missing "after" key is what shows that
    // the run was cut short.
    EXPECT_EQ(r.run_error, nullptr);
    EXPECT_TRUE(r.point->fields.contains("before"));
    EXPECT_FALSE(r.point->fields.contains("after"));
  }
  s->Cleanup();
}

TEST(DebugRunTest, SignalAnswersOnceItsTimeHasPassed) {
  // Taken once, so the first signal has used at least its full 15 seconds, which also covers the
  // limit itself, while the second has only just begun.
  const absl::Time now = absl::Now();
  EXPECT_TRUE(plTestSignal(absl::Seconds(15), now - absl::Seconds(15)).ExitSignal());
  EXPECT_FALSE(plTestSignal(absl::Seconds(15), now).ExitSignal());
}

TEST(DebugRunTest, ResultJSON) {
  PipelineResult r;
  // The tags are given as b then a, and the expected text has them sorted by key.
  r.point = PlRetPoint{true, "m", {{"b", "2"}, {"a", "1"}}, {{"f", 1.5}, {"s", "x"}}, 3, 4};
  r.create_point.emplace();
  r.create_point->push_back(PlRetPoint{false, "c", {}, {}, -1, 999999999});
  auto json = PipelineResultsJSON({r});
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(
      *json,
      R"([{"point":{"dropped":true,"name":"m","tags":{"a":"1","b":"2"},)"
      R"("fields":{"f":1.5,"s":"x"},"time":3,"time_ns":4},"create_point":[{"dropped":false,)"
      R"("name":"c","tags":{},"fields":{},"time":-1,"time_ns":999999999}],"run_error":null}])");
  // No results render as null, not as an empty array.
  EXPECT_EQ(*PipelineResultsJSON({}), "null");
}

// One nanosecond before the epoch is second -1 plus 999999999 ns. Rounding toward zero would give
// second 0 and a negative rest.
TEST(DebugRunTest, RetPointSplitsTimesBeforeTheEpochDownward) {
  auto pt = PtWrap(point::Category::kLogging, MakePoint({Fld("v", int64_t{0})}, "m", -1));
  PlRetPoint p = RetPoint(*pt);
  EXPECT_EQ(p.time, -1);
  EXPECT_EQ(p.time_ns, 999999999);
}

TEST(DebugRunTest, BenchResultLayout) {
  struct Case {
    int64_t count;
    double ns;
    const char* want;
  };
  // There is a case for each number of decimals, plus a mean of zero, which prints the count
  // alone, the limit 999.95, which must round up to 1000, and a count wider than eight columns,
  // which pushes the tab along.
  const Case cases[] = {
      {5, 0, "       5"},
      {100, 1234.4, "     100\t      1234 ns/op"},
      {100, 999.95, "     100\t      1000 ns/op"},
      {100, 123.45, "     100\t       123.5 ns/op"},
      {100, 12.345, "     100\t        12.35 ns/op"},
      {100, 1.5, "     100\t         1.500 ns/op"},
      {100, 0.5, "     100\t         0.5000 ns/op"},
      {100, 0.05, "     100\t         0.05000 ns/op"},
      {100, 0.005, "     100\t         0.005000 ns/op"},
      {100, 0.0005, "     100\t         0.0005000 ns/op"},
      {123456789, 8.0, "123456789\t         8.000 ns/op"},
  };
  for (const Case& c : cases) EXPECT_EQ(BenchResultText(c.count, c.ns), c.want) << c.ns;
}

TEST(DebugRunTest, BenchmarkRunsAtLeastOneBatchAndReportsACount) {
  auto s = Compile({{"s.p", "add_key(a, 1)"}});
  ASSERT_NE(s, nullptr);
  // Takes about a second or more, since batches grow until one lasts that long.
  std::string text = benchPipeline(*s, point::Category::kLogging, MakePoint({Fld("v", 1.0)}));
  EXPECT_TRUE(absl::EndsWith(text, " ns/op")) << text;
  // The count is padded to eight columns, so the tab sits at index 8 as long as the count has at
  // most eight digits.
  EXPECT_EQ(text.find('\t'), 8u) << text;
  s->Cleanup();
}

}  // namespace
}  // namespace qv::scripthost::debug_run_test
