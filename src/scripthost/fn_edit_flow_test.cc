/*
 * Runs small scripts against create_point, use and sample, and compares the exact points, error
 * texts and positions they produce. Single scripts go through a table of rows; those that call
 * each other are compiled as a set, where a broken script yields an error entry while the others
 * stay runnable. For sample, the clock is replaced by a global number that the test steps through,
 * so the share of kept calls can be counted exactly.
 */
#include <atomic>

#include "base/test_log_capture.h"
#include "gtest/gtest.h"
#include "scripthost/fn_edit.h"
#include "scripthost/test_edit.h"

namespace qv::scripthost::edit {
namespace {

using point::Category;

// The first point's sub-points as "category name entries @ns", one per line.
std::string Subs(const PlInputPt& pt) {
  // The time and the dropped mark are part of each line, so a row also checks which timestamp was
  // chosen and that dropped sub-points are still listed.
  std::string out;
  for (const auto& s : pt.GetSubPoint()) {
    absl::StrAppend(&out, std::string(point::String(s->Category())), " ", s->GetPtName(), " ",
                    testing::Dump(*const_cast<PlInputPt&>(*s).Point()), " @",
                    absl::ToUnixNanos(s->PtTime()), s->Dropped() ? " dropped" : "", "\n");
  }
  return out;
}

// The input point carries time 7, so "@7" in a row means the sub-point took over the time of its
// parent, and "@5" that ts was used.
TEST(EditFlow, CreatePoint) {
  // An empty `subs` with an empty `error` is the silent end: no point was made, yet the script did
  // not fail.
  struct Row {
    std::string script;
    std::string subs;   // the sub-points made
    std::string error;  // the run's error
  };
  // The rows go from values that are filtered out, through spellings of the category ("E" and "m"
  // match none) and the fallback of ts, to wrong types, which stop the script at the position of
  // the argument.
  const Row rows[] = {
      {"create_point(\"cpu\", {\"host\": \"a\", \"n\": 1}, {\"v\": 1, \"l\": [1], \"m\": {}, "
       "\"z\": nil, \"s\": \"x\", \"b\": true, \"f\": 1.5})",
       "metric cpu b=b:true f=f:1.5 v=i:1 #host=s:a @7\n", ""},  // metrics take no text
      {"create_point(\"x\", {}, {\"s\": \"x\", \"l\": [1]}, category = \"logging\")",
       "logging x s=s:x status=s:info @7\n", ""},
      {"create_point(\"x\", {}, {}, 0, \"E\")", "", ""},
      {"create_point(\"x\", {}, {}, 0, \"m\")", "", ""},
      {"create_point(\"x\", nil, nil, 0, \"rum\")\ncreate_point(\"y\", {}, {}, 0, \"R\")",
       "rum x  @7\nrum y  @7\n", ""},
      {"create_point(\"x\", {}, {}, category = \"L\", ts = 5)", "logging x status=s:info @5\n", ""},
      {"create_point(\"x\", {}, {}, -1)", "metric x  @7\n", ""},
      {"create_point(\"x\", {}, {}, nil, nil)", "metric x  @7\n", ""},
      {"create_point(\"x\", {}, {}, 1.5)", "",
       "1:27: type of parameter expected to be int64, got float64"},
      {"n = 1\ncreate_point(n, {}, {})", "",
       "2:14: type of parameter expected to be string, got int64"},
      {"n = nil\ncreate_point(n, {}, {})", "",
       "2:14: type of parameter expected to be string, got nil"},
      {"create_point(\"x\", [1], {})", "",
       "1:19: type of parameter expected to be map, got []interface {}"},
      {"create_point(\"x\", {}, \"f\")", "",
       "1:23: type of parameter expected to be map, got string"},
      {"create_point(\"x\", {}, {}, 0, 1)", "",
       "1:30: type of parameter expected to be str, got int64"},
      // An evaluation error of tags, fields, ts or category ends the call silently.
      {"create_point(\"x\", {}, {}, 1 + \"a\")", "", ""},
      {"create_point(\"x\", 1 + \"a\", {})", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.script);
    auto ran = RunText(r.script, {}, PtWrap(Category::kLogging, testing::MakePoint({}, "m", 7)));
    EXPECT_EQ(ran.error, r.error);
    EXPECT_EQ(Subs(*ran.pt), r.subs);
  }
}

// Covers the link between create_point and a second script: how it is resolved, what it may do to
// the new point, and what happens when it fails.
TEST(EditFlow, CreatePointAfterUse) {
  // The sound and the broken scripts share one set, which shows that a link error stays with its
  // own script: main.p and bad.p still run below.
  auto set = testing::CompileSet({
      {"main.p", "create_point(\"a\", {}, {\"v\": 1}, after_use = \"sub.p\")\n"
                 "create_point(\"b\", {}, {}, after_use = \"drop.p\")"},
      {"sub.p", "add_key(w, v + 1)\nadd_key(stores, pt_kvs_keys())"},
      {"drop.p", "drop()"},
      {"bad.p", "create_point(\"a\", {}, {}, after_use = \"fail.p\")"},
      {"fail.p", "add_key(k, 1)\nadd_key(w, 1 + \"a\")"},
      {"missing.p", "x = 1\ncreate_point(\"a\", {}, {}, after_use = \"y.p\")"},
      {"empty.p", "create_point(\"a\", {}, {}, after_use = \"\")"},
      {"self.p", "create_point(\"a\", {}, {}, after_use = \"self.p\")"},
  });
  // Column 39 is where the literal "y.p" starts, not the create_point call at column 1, because
  // the inner use call borrows the position of its argument.
  EXPECT_EQ(set.errors.at("missing.p").pl->Error(), "missing.p:2:39: script y.p not found");
  EXPECT_EQ(set.errors.at("empty.p").pl->Error(), "empty.p:1:39: script  not found");
  // A script that names itself is refused when the set is linked, so it cannot recurse at run
  // time.
  EXPECT_EQ(set.errors.at("self.p").Error().substr(0, 50), "self.p:1:39: circular dependency: self.p -> self.p");
  EXPECT_EQ(testing::CheckError("create_point(\"a\", {}, {}, after_use = x)"),
            "1:39: param after_use expects StringLiteral, got Identifier");
  EXPECT_EQ(testing::CheckError("create_point(\"a\", {})"), "1:1: parameter fields is required");

  auto pt = PtWrap(Category::kLogging, testing::MakePoint({}, "m", 7));
  auto ran = testing::RunScript(*set.compiled.at("main.p"), pt);
  EXPECT_EQ(ran.error, "");
  // sub.p sees v = 1 of the new point and adds w = 2. The key list is taken before `stores` is
  // added and so names v and w only. The second sub-point was dropped by drop.p and is listed all
  // the same.
  EXPECT_EQ(Subs(*pt), "metric a v=i:1 w=i:2 stores=A:[\"v\",\"w\"] @7\nmetric b  @7 dropped\n");

  auto bad = testing::RunScript(*set.compiled.at("bad.p"), PtWrap(Category::kLogging,
                                                                   testing::MakePoint({})));
  EXPECT_EQ(bad.error, "2:14: unsupported operand type(s) for +: int and str")
      << "the after_use script's error, with the caller's position appended";
  // The failing script had already added k to the new point, but the point was never attached.
  EXPECT_TRUE(bad.pt->GetSubPoint().empty());
}

// Shows that use shares the point but not the variables, and that a cycle is caught at link time
// whether it takes one script or two.
TEST(EditFlow, Use) {
  auto set = testing::CompileSet({
      {"a.p", "v = 1\nadd_key(before, 1)\nuse(\"b.p\")\nadd_key(after, 1)\n"
              "if v2 == nil { add_key(v2_unseen, true) }"},
      {"b.p", "add_key(v)\nv2 = 2\nadd_key(b, 1)\nexit()\nadd_key(not_reached, 1)"},
      {"loop1.p", "use(\"loop2.p\")"},
      {"loop2.p", "use(\"loop1.p\")"},
      {"self.p", "use(\"self.p\")"},
      {"none.p", "use(\"nothere.p\")"},
      {"err.p", "use(\"fail.p\")\nadd_key(after, 1)"},
      {"fail.p", "add_key(x, 1 + \"a\")"},
  });
  EXPECT_EQ(set.errors.at("self.p").Error(), "self.p:1:1: circular dependency: self.p -> self.p\nself.p:1:1:");
  // Both members of the cycle get an error, whichever of them the linker visits first.
  EXPECT_NE(set.errors.at("loop1.p").Error().find("circular dependency"), std::string::npos);
  EXPECT_NE(set.errors.at("loop2.p").Error().find("circular dependency"), std::string::npos);
  EXPECT_EQ(set.errors.at("none.p").Error(), "none.p:1:1: script nothere.p not found");
  EXPECT_EQ(testing::CheckError("use(a)"), "1:5: param key expects StringLiteral, got Identifier");
  EXPECT_EQ(testing::CheckError("use(\"a\", \"b\")"), "1:1: func use expects 1 args");

  auto ran = testing::RunScript(*set.compiled.at("a.p"),
                                PtWrap(Category::kLogging, testing::MakePoint({})));
  EXPECT_EQ(ran.error, "");
  // b.p sees none of a.p's variables, a.p none of b.p's; exit ends only b.p.
  EXPECT_EQ(ran.dump, "before=i:1 b=i:1 after=i:1 v2_unseen=b:true");

  auto err = testing::RunScript(*set.compiled.at("err.p"),
                                PtWrap(Category::kLogging, testing::MakePoint({})));
  // The position is that of the plus sign inside fail.p, where the error arose.
  EXPECT_EQ(err.error, "1:14: unsupported operand type(s) for +: int and str");
  // Empty for two reasons: x was not written because its value failed, and the error also ended
  // err.p before it could add `after`.
  EXPECT_EQ(err.dump, "");
}

// The sample source is a plain function that takes no arguments, so the test hands it its next
// value through this global.
std::atomic<int64_t> g_sample{0};
int64_t FixedSample() { return g_sample.load(); }

// Putting the clock back in the destructor matters because a failing ASSERT leaves the test early;
// otherwise later tests would keep the fixed source.
struct SampleSourceScope {
  SampleSourceScope() { SetSampleSource(FixedSample); }
  ~SampleSourceScope() { SetSampleSource(nullptr); }
};

// Feeds each value from 0 to 99 once per row, so `kept` is the exact number of source values that
// pass, not an estimate.
TEST(EditFlow, SampleOnAnInjectedSource) {
  SampleSourceScope scope;
  struct Row {
    std::string p;
    int kept;  // of the 100 values of the source
  };
  // The expected count is the whole percent plus one, at most 100: 0.305 gives 30 + 1 = 31, and 1
  // gives 100 because the source has no more values. The arithmetic rows must agree with the
  // literals of the same value.
  const Row rows[] = {{"0", 1},   {"0.305", 31}, {"0.99", 100}, {"1", 100},
                      {"1 - 1", 1}, {"0.5 * 1", 51}, {"2 - 1", 100}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.p);
    auto c = testing::CompileWith(DefaultRegistry(), "if sample(" + r.p + ") { add_key(k, 1) }");
    // An ASSERT and not an EXPECT, since the loop below dereferences the script.
    ASSERT_NE(c.script, nullptr) << c.error;
    int kept = 0;
    for (int64_t v = 0; v < 100; ++v) {
      g_sample = v;
      auto ran = testing::RunScript(*c.script, PtWrap(Category::kLogging, testing::MakePoint({})));
      EXPECT_EQ(ran.error, "");
      if (ran.dump == "k=i:1") ++kept;
      if (v == 0) {
        EXPECT_EQ(ran.dump, "k=i:1") << "r = 0 is always kept";
      }
    }
    EXPECT_EQ(kept, r.kept);
  }
}

// The first three cases are refused while the script is checked. The sum of two strings passes
// that check, being an arithmetic expression, and fails only when its result turns out to be text.
TEST(EditFlow, SampleErrors) {
  EXPECT_EQ(testing::CheckError("sample(x)"),
            "1:8: expect NumberLiteral or ArithmeticExpr, got Identifier");
  EXPECT_EQ(testing::CheckError("sample(\"0.5\")"),
            "1:8: expect NumberLiteral or ArithmeticExpr, got StringLiteral");
  EXPECT_EQ(testing::CheckError("sample()"), "1:1: func sample expects 1 arg");
  auto ran = RunText("sample(\"a\" + \"b\")", {Fld("x", 1)});
  EXPECT_EQ(ran.error,
            "1:8: data type of the result of arithmetic expression is neither float nor int");
  EXPECT_EQ(ran.dump, "x=i:1");

  auto capture = std::make_shared<base::CaptureWriter>();
  // The logger is shared by the built-ins, so its old target is saved here and put back right
  // after the run, before the expectations.
  auto saved = FuncsLog()->Sugar();
  FuncsLog()->SetSugar(base::CaptureHandle(capture, base::LogLevel::kError, "pl-funcs"));
  // A probability outside the range does not stop the script: sample returns nothing, s is nil,
  // and the `none` field proves that the next line ran.
  auto out_of_range = RunText("s = sample(2)\nif s == nil { add_key(none, true) }");
  FuncsLog()->SetSugar(saved);
  EXPECT_EQ(out_of_range.error, "");
  EXPECT_EQ(out_of_range.dump, "none=b:true");
  EXPECT_EQ(capture->Messages(),
            std::vector<std::string>{"sampling probability should be in the range [0, 1]"});
}

}  // namespace
}  // namespace qv::scripthost::edit
