/*
 * Checks how scripts are built, run and cleaned up, and how logging statuses are normalised. Most
 * run tests compile a single script through One, wrap a small point, run it and compare the
 * point's dump, its drop mark and the rows a fake recorder collected. The status tests compare the
 * code with a separate plain lookup over generated texts, and the in-place road with the replacing
 * one. The recorder is process-wide, so tests that set it directly clear it again at the end.
 */
#include "scripthost/plscript.h"

#include <algorithm>
#include <map>
#include <random>
#include <thread>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "metrics.pb.h"
#include "scripthost/plpoint.h"
#include "scripthost/run_limit.h"
#include "scripthost/stats.h"
#include "scripthost/test_builtins.h"
#include "scripthost/test_points.h"
#include "scripthost/test_recorder.h"

namespace qv::scripthost {
namespace {

using point::Category;
using testing::Dump;
using testing::DumpExtras;
using testing::Fld;
using testing::MakePoint;
using testing::PointWithExtras;
using testing::Tag;

ScriptOption TestFns() {
  return WithFnTables(testing::HostRegistry().CallTable(), testing::HostRegistry().CheckTable());
}

// Compiles one text under the name "t.p", which is why that name appears in error texts and
// recorder rows. TestFns goes in last, so its tables win over any in opts. A text that does not
// compile fails the expectation and gives null, which callers do not check for.
std::shared_ptr<PlScript> One(const std::string& text, std::vector<ScriptOption> opts) {
  opts.push_back(TestFns());
  Scripts s = NewScripts({{"t.p", text}}, opts);
  EXPECT_TRUE(s.errors.empty()) << (s.errors.empty() ? "" : s.errors.begin()->second.Error());
  return s.scripts.empty() ? nullptr : s.scripts.begin()->second;
}

// The null option is skipped, the later category replaces the logging one, and the deprecated
// metric category ends as the plain metric one. The unclosed call in "b.p" must give an error
// entry without stopping "a.p" from compiling.
TEST(NewScripts, OptionsInOrder) {
  Scripts s =
      NewScripts({{"a.p", "put(x, 1)"}, {"b.p", "put(x"}},
                 {WithCat(Category::kLogging), nullptr, WithCat(Category::kMetricDeprecated),
                  WithNS("remote"), WithMeta({{"name", "other"}, {"own", "v"}}), TestFns()});
  ASSERT_EQ(s.scripts.size(), 1u);
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_TRUE(s.errors.contains("b.p"));
  const PlScript& a = *s.scripts.at("a.p");
  EXPECT_EQ(a.Category(), Category::kMetric);
  // "name" from WithMeta loses to the script's own name, while the new key "own" is added.
  EXPECT_EQ(a.Meta(), (std::map<std::string, std::string>{{"lang", "marnox"},
                                                          {"category", "metric"},
                                                          {"name", "a.p"},
                                                          {"namespace", "remote"},
                                                          {"own", "v"}}));
  EXPECT_EQ(a.Content(), "put(x, 1)");
  EXPECT_EQ(a.NS(), "remote");
  // No option gave a bucket factory, so the script has none.
  EXPECT_EQ(a.Buckets(), nullptr);
}

TEST(NewScripts, StoresPerScriptOrShared) {
  // Declared first so that it outlives the stores, which are built on a reference to it.
  ManualTimers timers;
  auto shared = NewAggBkt(nullptr, {}, timers);
  Scripts own = NewScripts(
      {{"a.p", "drop()"}, {"b.p", "drop()"}},
      {WithAggBktUser(nullptr, {}, timers), WithCache(timers), WithPtWindow(), TestFns()});
  // The factory runs once for each script, so the two pointers differ; WithAggBkt further down
  // hands the same pointer to both.
  EXPECT_NE(own.scripts.at("a.p")->Buckets(), own.scripts.at("b.p")->Buckets());
  EXPECT_NE(own.scripts.at("a.p")->GetCache(), nullptr);
  Scripts same =
      NewScripts({{"a.p", "drop()"}, {"b.p", "drop()"}}, {WithAggBkt(shared), TestFns()});
  EXPECT_EQ(same.scripts.at("a.p")->Buckets(), shared);
  EXPECT_EQ(same.scripts.at("b.p")->Buckets(), shared);
  for (auto* set : {&own, &same}) {
    for (auto& [n, s] : set->scripts) {
      s->Cleanup();
      s->Cleanup();  // harmless twice, and with shared buckets
    }
  }
}

TEST(PlScriptRun, StepsInOrder) {
  testing::InstallRecorder stats;
  ManualTimers timers;
  // The script sets an int "time" on the point and makes a sub-point with another one, so both
  // time moves can be seen after the run.
  auto s = One("stores()\nput(time, 1000000000)\nsub(2000000000)",
               {WithCat(Category::kTracing), WithAggBktUser(nullptr, {}, timers), WithCache(timers),
                WithPtWindow()});
  auto pt = PtWrap(Category::kTracing, MakePoint({Fld("x", 1)}, "m", 7));
  ASSERT_TRUE(s->Run(pt.get()).ok());
  // "time" is missing from the dump because the run moved it into the timestamp, replacing the 7
  // the point was made with.
  EXPECT_EQ(Dump(*pt->Point()), "x=i:1 stores=s:bc");
  EXPECT_EQ(pt->Point()->UnixNano(), 1000000000);
  ASSERT_EQ(pt->GetSubPoint().size(), 1u);
  EXPECT_EQ(absl::ToUnixNanos(pt->GetSubPoint()[0]->PtTime()), 2000000000);
  EXPECT_NE(s->PtWindow()->Get({"host"}, {"h"}), nullptr);  // the script's own pool was hung
  // A row reads name, points, dropped, failed: one point, neither dropped nor failed.
  EXPECT_EQ(stats.rec->runs, (std::vector<std::string>{"t.p 1/0/0"}));
  s->Cleanup();
}

// Each run writes to the recorder installed at the time, also after a change
// of recorder and back, and to none while none is installed.
TEST(PlScriptRun, RecordsToTheInstalledRecorder) {
  auto first = std::make_shared<testing::FakeRecorder>();
  auto second = std::make_shared<testing::FakeRecorder>();
  auto s = One("drop()", {WithCat(Category::kMetric)});
  auto run = [&] {
    auto pt = PtWrap(Category::kMetric, MakePoint({Fld("x", 1)}, "m", 7));
    ASSERT_TRUE(s->Run(pt.get()).ok());
  };
  // Four runs, one of them with no recorder. Coming back to the first recorder checks that the
  // script binds again and does not keep writing to the second.
  for (const auto& rec : {first, second, std::shared_ptr<testing::FakeRecorder>(), first}) {
    SetStatsRecorder(rec);
    run();
  }
  SetStatsRecorder(nullptr);
  // Rows from the first and the fourth run; the third, made with no recorder, appears in neither
  // list.
  EXPECT_EQ(first->runs, (std::vector<std::string>{"t.p 1/1/0", "t.p 1/1/0"}));
  EXPECT_EQ(second->runs, (std::vector<std::string>{"t.p 1/1/0"}));
}

TEST(PlScriptRun, FailureStopsEverythingAfter) {
  testing::InstallRecorder stats;
  // fail() stands on the third line, which gives the "3:1" in the expected text. The two puts
  // before it have already changed the point when the run stops.
  auto s = One("put(time, 5)\nput(status, 'WARN')\nfail()", {WithCat(Category::kLogging)});
  auto pt = PtWrap(Category::kLogging, MakePoint({}, "m", 7));
  std::unique_ptr<script::PlError> pl;
  absl::Status st = s->Run(pt.get(), nullptr, nullptr, &pl);
  EXPECT_EQ(st.message(), "t.p:3:1: failed on purpose");
  // The error object is handed over as well as the status, with the single position of the failing
  // call.
  ASSERT_NE(pl, nullptr);
  EXPECT_EQ(pl->PosChain.size(), 1u);
  EXPECT_EQ(Dump(*pt->Point()), "time=i:5 status=s:WARN");  // no mapping, no time move
  // The failed run is still counted as one point, with the failed column set.
  EXPECT_EQ(stats.rec->runs, (std::vector<std::string>{"t.p 1/0/1"}));
}

// A run that never ends is stopped by its limit: an error in the statistics,
// the limit's cause in the text; a run that ends by itself is untouched.
TEST(PlScriptRun, ALimitStopsAnEndlessRun) {
  testing::InstallRecorder stats;
  // The put comes before the loop, so the dump can show that work done before the stop is kept.
  auto endless = One("put(x, 1)\nfor ;; { y = 1 }", {WithCat(Category::kLogging)});
  auto pt = PtWrap(Category::kLogging, MakePoint({}, "m", 7));
  RunLimit limit(absl::Milliseconds(20));
  absl::Status st = endless->Run(pt.get(), limit);
  // The kind of status tells a stop by the limit from a script's own error, which comes back as an
  // internal error.
  EXPECT_TRUE(absl::IsDeadlineExceeded(st)) << st;
  EXPECT_EQ(st.message(), "script t.p stopped: it ran longer than 20ms");
  EXPECT_TRUE(limit.Fired());
  EXPECT_EQ(Dump(*pt->Point()), "x=i:1");  // what it wrote stays; the caller decides
  auto ends = One("put(x, 2)", {WithCat(Category::kLogging)});
  // Far longer than the script needs, so the limit must not fire and the run is recorded as a
  // plain success.
  RunLimit roomy(absl::Hours(1));
  EXPECT_TRUE(ends->Run(pt.get(), roomy).ok());
  EXPECT_FALSE(roomy.Fired());
  EXPECT_EQ(stats.rec->runs, (std::vector<std::string>{"t.p 1/0/1", "t.p 1/0/0"}));
}

TEST(PlScriptRun, NoScriptNoData) {
  // Built directly with a null compiled form, which makes Run refuse before it looks at the point.
  PlScript empty("e.p", "", nullptr, {}, Category::kLogging, "", nullptr, nullptr, nullptr);
  auto pt = PtWrap(Category::kLogging, MakePoint({}));
  EXPECT_EQ(empty.Run(pt.get()).message(), "no script");
  auto s = One("drop()", {});
  EXPECT_EQ(s->Run(nullptr).message(), "no data");
}

TEST(PlScriptRun, LoggingStatus) {
  // One case: the script text, the entries the point starts with, the options and whether they are
  // passed at all, then the expected dump and drop mark. In a dump "#" marks a tag.
  struct Row {
    const char* name;
    std::string script;
    std::vector<point::FieldRef> entries;
    LogOption opt;
    bool with_opt;
    std::string after;
    bool dropped;
  };
  // An int status counts as missing and becomes "info". The ignore entry "WARNING" drops a point
  // with "w", because both sides end as "warning". With the field disabled, "ERROR" is neither
  // rewritten nor matched by the entry "error".
  const Row rows[] = {
      {"no status, no option", "", {}, {}, false, "status=s:info", false},
      {"WARN", "", {Fld("status", "WARN")}, {}, false, "status=s:warning", false},
      {"wArN", "", {Tag("status", "wArN")}, {}, false, "#status=s:warning", false},
      {"Ok", "", {Fld("status", "Ok")}, {}, false, "status=s:OK", false},
      {"unknown lower-cased", "", {Fld("status", "FATAL")}, {}, false, "status=s:fatal", false},
      {"empty", "", {Fld("status", "")}, {}, false, "status=s:info", false},
      {"int status", "", {Fld("status", int64_t{3})}, {}, false, "status=s:info", false},
      {"ignore WARNING drops w",
       "",
       {Fld("status", "w")},
       {0, false, {"WARNING"}},
       true,
       "status=s:warning",
       true},
      {"disabled field: ERROR stays, not dropped by error",
       "",
       {Fld("status", "ERROR")},
       {0, true, {"error"}},
       true,
       "status=s:ERROR",
       false},
      {"script switched mapping off",
       "nomap()",
       {Fld("status", "WARN")},
       {},
       false,
       "status=s:WARN",
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // An empty script text is replaced by an assignment to a variable, which leaves the point
    // alone, so the dump shows the host's work by itself.
    auto s = One(r.script.empty() ? "x = 1" : r.script, {WithCat(Category::kLogging)});
    auto pt = PtWrap(Category::kLogging, MakePoint(r.entries));
    ASSERT_TRUE(s->Run(pt.get(), nullptr, r.with_opt ? &r.opt : nullptr).ok());
    EXPECT_EQ(Dump(*pt->Point()), r.after);
    EXPECT_EQ(pt->Dropped(), r.dropped);
  }
  // Outside the logging category the status must stay exactly as it was.
  auto other = One("x = 1", {WithCat(Category::kMetric)});
  auto pt = PtWrap(Category::kMetric, MakePoint({Fld("status", "WARN")}));
  ASSERT_TRUE(other->Run(pt.get()).ok());
  EXPECT_EQ(Dump(*pt->Point()), "status=s:WARN");
}

TEST(NormalizeStatus, Table) {
  const std::pair<const char*, const char*> rows[] = {
      {"f", "emerg"},       {"A", "alert"},  {"c", "critical"}, {"E", "error"},
      {"warn", "warning"},  {"N", "notice"}, {"i", "info"},     {"TRACE", "debug"},
      {"verbose", "debug"}, {"s", "OK"},     {"o", "OK"},       {"fatal", "fatal"},
      {"", "info"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(normalizeStatus(in), out) << in;
}

// The status table as each normal form and the lower-case texts that mean
// it, looked up the plain way, to check the normalising against.
std::string ReferenceStatus(const std::string& status) {
  // The empty text is listed under "info", so it needs no case of its own here.
  static const std::map<std::string, std::vector<std::string>> meaning = {
      {"emerg", {"f", "emerg"}},
      {"alert", {"a", "alert"}},
      {"critical", {"c", "critical"}},
      {"error", {"e", "error"}},
      {"warning", {"w", "warn", "warning"}},
      {"notice", {"n", "notice"}},
      {"info", {"i", "info", ""}},
      {"debug", {"d", "trace", "verbose", "debug"}},
      {"OK", {"o", "s", "ok"}},
  };
  std::string lower = status;
  // Lower-cases ASCII letters only, so the non-ASCII byte in the generated texts passes through
  // unchanged.
  for (char& c : lower) c = absl::ascii_tolower(static_cast<unsigned char>(c));
  for (const auto& [normal, texts] : meaning) {
    if (std::find(texts.begin(), texts.end(), lower) != texts.end()) return normal;
  }
  return lower;
}

// Statuses near the table: its keys and values in mixed case, with a letter
// more or less, and random texts from their letters (and a non-ASCII byte).
std::vector<std::string> GeneratedStatuses() {
  // A fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(20261217);
  std::vector<std::string> seeds = {"f",     "emerg", "a",     "alert",   "c",     "critical", "e",
                                    "error", "w",     "warn",  "warning", "n",     "notice",   "i",
                                    "info",  "d",     "trace", "verbose", "debug", "o",        "s",
                                    "ok",    "OK",    "fatal", ""};
  std::vector<std::string> out;
  // Takes a copy and raises each letter with a chance of one half, so the seed itself is left
  // alone.
  auto mix_case = [&](std::string s) {
    for (char& c : s) {
      if (rng() % 2) c = absl::ascii_toupper(static_cast<unsigned char>(c));
    }
    return s;
  };
  // "warn" gives itself, four mixed-case forms, "warnx" and "war". The empty seed is not
  // shortened, as its size minus one would wrap around. The 25 seeds give 174 texts, and the loop
  // below adds 2000.
  for (const std::string& s : seeds) {
    out.push_back(s);
    for (int i = 0; i < 4; ++i) out.push_back(mix_case(s));
    out.push_back(s + "x");
    if (!s.empty()) out.push_back(s.substr(0, s.size() - 1));
  }
  const std::string letters = "acdefgiklnortuvwsOKIW\xe9";
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 9, so empty texts come up here too.
    std::string s(rng() % 10, ' ');
    for (char& c : s) c = letters[rng() % letters.size()];
    out.push_back(s);
  }
  return out;
}

TEST(NormalizeStatus, SameAsTheTableLookupOnGeneratedTexts) {
  for (const std::string& s : GeneratedStatuses()) {
    EXPECT_EQ(normalizeStatus(s), ReferenceStatus(s)) << s;
  }
}

// A status entry the point holds alone is normalised in place; one held
// elsewhere too is replaced through Get and Set. Both must give the same
// point, the same extras dropped and the same drop mark.
TEST(ProcLoggingStatus, InPlaceAndReplacedStatusAgree) {
  std::mt19937 rng(7);
  const std::vector<std::vector<std::string>> ignores = {{}, {"WARNING"}, {"info", "Debug"}};
  for (const std::string& s : GeneratedStatuses()) {
    // The choices are drawn once per text, outside the inner loop, so both rounds work on the same
    // case.
    const bool tag = rng() % 2;
    const std::vector<std::string>& ignore = ignores[rng() % ignores.size()];
    const bool disabled = rng() % 8 == 0;
    std::string results[2];
    bool dropped[2];
    // Round 0 leaves the point as the sole holder of the status entry. Round 1 keeps a second
    // reference in holder, so the entry cannot be edited in place and has to be replaced.
    for (int held = 0; held < 2; ++held) {
      point::FieldRef holder;
      auto p = PointWithExtras(tag ? Tag("status", s) : Fld("status", s), held ? &holder : nullptr);
      auto pt = PtWrap(Category::kLogging, p);
      ProcLoggingStatus(pt.get(), disabled, ignore);
      // p is the point that pt wraps, so the changes show through it. Entry 1 is the status, as
      // "x" comes first.
      results[held] = Dump(*p) + DumpExtras(*p->KVs()[1]);
      dropped[held] = pt->Dropped();
    }
    EXPECT_EQ(results[0], results[1]) << s;
    EXPECT_EQ(dropped[0], dropped[1]) << s;
    // With the field disabled the status is not normalised, so the reference does not apply and
    // the two rounds are compared with each other alone.
    if (!disabled) {
      // The entry keeps its kind, tag or field, but its unit, description and type must be
      // cleared.
      EXPECT_EQ(results[0], absl::StrCat(tag ? "x=i:1 #status=s:" : "x=i:1 status=s:",
                                         ReferenceStatus(s), " unit= desc= type=0"))
          << s;
    }
  }
}

TEST(PlScriptConcurrency, OneScriptManyThreads) {
  ManualTimers timers;
  // "a" is renamed to "b", "x" goes and a tag is added, so the steps change the entry list in
  // different ways before the host adds the status.
  auto s = One("put(a, 1)\nren(b, a)\ndel(x)\ntag(t, 'v')",
               {WithCat(Category::kLogging), WithCache(timers), WithPtWindow(),
                WithAggBktUser(nullptr, {}, timers)});
  // The runs' statistics go to whichever recorder is installed at the time,
  // while another thread keeps changing it.
  auto first = NewRecStats("t_conc_a", "pipeline", {}, 8);
  auto second = NewRecStats("t_conc_b", "pipeline", {}, 8);
  SetStatsRecorder(first);
  std::atomic<bool> done{false};
  std::thread changer([&] {
    // Swaps the two recorders without ever installing null, so each run finds one to write to and
    // none goes uncounted.
    for (int i = 0; !done.load(); ++i) SetStatsRecorder(i % 2 ? first : second);
  });
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto pt = PtWrap(Category::kLogging, MakePoint({Fld("x", i)}));
        // Compares the whole dump, so a value leaking in from another thread's point would make
        // the count fall short.
        if (s->Run(pt.get()).ok() && Dump(*pt->Point()) == "b=i:1 #t=s:v status=s:info") ok++;
      }
    });
  }
  for (auto& th : threads) th.join();
  // The changer is stopped after the workers have finished, so the recorders keep changing
  // throughout their runs.
  done = true;
  changer.join();
  SetStatsRecorder(nullptr);
  EXPECT_EQ(ok.load(), 1600);
  // How the runs split between the recorders depends on timing, but the sum must be 8 threads
  // times 200 runs: none lost, none counted twice.
  double counted = 0;
  for (const auto& rec : {first, second}) {
    metrics::Registry reg;
    for (metrics::Collector* c : rec->Metrics()) ASSERT_TRUE(reg.Register(c).ok());
    std::vector<metrics::MetricFamily> fams;
    ASSERT_TRUE(reg.Gather(&fams).ok());
    for (const auto& f : fams) {
      if (f.name().ends_with("_pipeline_point_total")) {
        for (const auto& m : f.metric()) counted += m.counter().value();
      }
    }
  }
  EXPECT_EQ(counted, 1600);
  s->Cleanup();
}

}  // namespace
}  // namespace qv::scripthost
