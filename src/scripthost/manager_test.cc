/*
 * Checks how scripts get from a directory tree into the manager and which script then answers a
 * name. The tests drive loads through Manager, then compare the indexed text, the per-category
 * count and the events caught by the recorder. Other tests cover the choice of a script name for a
 * point, the relation table behind it, and reloads that race with running scripts. Each test
 * builds the objects it needs, with the timers ahead of the manager. Tests that alter files work
 * on a temporary copy of the fixture tree.
 */
#include "scripthost/manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/test_temp_dir.h"
#include "gtest/gtest.h"
#include "scripthost/test_builtins.h"
#include "scripthost/test_points.h"
#include "scripthost/test_recorder.h"

namespace qv::scripthost {
namespace {

using point::Category;

// Shared by several tests, so it must stay unchanged: a test that edits files copies it to a
// temporary directory first.
const std::string kWorkspace = std::string(QV_SCRIPTHOST_TESTDATA) + "/ws";

// The config keeps a bare pointer to the timers, so they must outlive the manager built from it.
// Callers declare the timers first, and reverse destruction order does the rest. The global tags
// and the upload function stay empty.
ManagerCfg TestCfg(TimerService& timers) {
  ManagerCfg cfg;
  cfg.fnCall = testing::HostRegistry().CallTable();
  cfg.fnCheck = testing::HostRegistry().CheckTable();
  cfg.timers = &timers;
  return cfg;
}

// A missing script turns into a text that matches no expected content, so the comparison fails
// with a readable message instead of dereferencing null.
std::string Content(const std::shared_ptr<PlScript>& s) { return s ? s->Content() : "<none>"; }

TEST(Workspace, SearchAndRead) {
  auto found = SearchWorkspaceScripts(kWorkspace);
  std::vector<std::string> logging;
  for (const auto& [name, path] : found.at(Category::kLogging)) logging.push_back(name);
  EXPECT_EQ(logging, (std::vector<std::string>{"a.p", "b.p", "bad.p"}));  // not a.P, a.pl, x.p/
  EXPECT_EQ(found.at(Category::kMetric).size(), 1u);
  // at() throws for an absent key, so this also checks that a category without scripts still gets
  // an entry, with an empty map.
  EXPECT_TRUE(found.at(Category::kTracing).empty());
  auto texts = ReadWorkspaceScripts(kWorkspace);
  EXPECT_EQ(texts.at(Category::kLogging).at("a.p"), "put(src, 'logging')\n");
  // The name is the last path element alone; the "./" and the directories before it leave no
  // trace.
  EXPECT_EQ(ReadScript(kWorkspace + "/./metric/cpu.p")->name, "cpu.p");
  EXPECT_FALSE(SearchScripts(kWorkspace + "/absent").ok());
}

TEST(Manager, LoadsWorkspaceAndReportsCompileErrors) {
  testing::InstallRecorder stats;
  ManualTimers timers;
  Manager m(LoadCategories(), TestCfg(timers));
  m.LoadScriptsFromWorkspace(kNSDefault, kWorkspace);
  EXPECT_EQ(Content(m.QueryScript(Category::kLogging, "a.p")), "put(src, 'logging')\n");
  // The script was loaded under metric; asking with the deprecated category must reach the same
  // store.
  EXPECT_EQ(Content(m.QueryScript(Category::kMetricDeprecated, "cpu.p")), "put(src, 'cpu')\n");
  EXPECT_EQ(m.QueryScript(Category::kLogging, "bad.p"), nullptr);
  // Three logging files are found, but bad.p does not compile and so is not counted: 3 - 1 = 2.
  EXPECT_EQ(m.ScriptCount(Category::kLogging), 2);
  EXPECT_EQ(m.ScriptCount(Category::kMetric), m.ScriptCount(Category::kMetricDeprecated));
  // Without this flag the loop would pass even if no compile error had been reported at all.
  bool compile_error = false;
  for (const ChangeEvent& e : stats.rec->ReadEvents()) {
    if (e.Op != kEventCompileError) continue;
    compile_error = true;
    EXPECT_EQ(e.Name, "bad.p");
    EXPECT_EQ(e.NS, "default");
    EXPECT_EQ(e.Script, "put(src,\n");
    EXPECT_NE(e.CompileError.find("bad.p:2:1:"), std::string::npos) << e.CompileError;
  }
  EXPECT_TRUE(compile_error);
  m.LoadScriptsFromWorkspace(kNSDefault, "");  // an empty path changes nothing
  EXPECT_EQ(m.ScriptCount(Category::kLogging), 2);
}

TEST(Manager, RemoteWorkspaceOverridesDefault) {
  testing::InstallRecorder stats;
  ManualTimers timers;
  Manager m(LoadCategories(), TestCfg(timers));
  m.LoadScriptsFromWorkspace(kNSDefault, kWorkspace);
  m.LoadScriptsFromWorkspace(kNSRemote, std::string(QV_SCRIPTHOST_TESTDATA) + "/ws_remote");
  EXPECT_EQ(Content(m.QueryScript(Category::kLogging, "a.p")), "put(src, 'remote')\n");
  EXPECT_EQ(Content(m.QueryScript(Category::kLogging, "b.p")), "put(src, 'b')\n");
  // a.p counts once in default and once in remote, b.p once in default: 3, although just two names
  // can be queried.
  EXPECT_EQ(m.ScriptCount(Category::kLogging), 3);
  m.LoadScriptsFromWorkspace("other", kWorkspace);  // unranked: answers nothing it shares
  EXPECT_EQ(Content(m.QueryScript(Category::kLogging, "a.p")), "put(src, 'remote')\n");
  EXPECT_EQ(m.ScriptCount(Category::kLogging), 3);
  m.LoadScriptsFromWorkspace(kNSRemote, std::string(QV_SCRIPTHOST_TESTDATA) + "/ws_remote");
  bool back = false;
  // An empty map still walks every loadable category, so this empties the whole remote namespace.
  m.LoadScripts(kNSRemote, {});
  for (const ChangeEvent& e : stats.rec->ReadEvents()) {
    // Both "default" and "other" still hold an a.p at this point; the event must name default, as
    // an unranked namespace is no fallback.
    back = back || (e.Op == kEventIndexDeleteAndBack && e.Name == "a.p" && e.NS == "default");
  }
  EXPECT_TRUE(back);
  EXPECT_EQ(Content(m.QueryScript(Category::kLogging, "a.p")), "put(src, 'logging')\n");
}

TEST(Manager, UnreadableEntriesAreSkipped) {
  ManualTimers timers;
  base::TestTempDir dir;
  std::filesystem::copy(kWorkspace, dir.path(), std::filesystem::copy_options::recursive);
  // The link's name ends in ".p" but its target does not exist, so it can be listed and not read.
  std::filesystem::create_symlink(dir.At("nowhere"), dir.At("logging/dangling.p"));
  // With a plain file in place of the directory, listing the category fails; the load must go on
  // with the others and leave metric empty.
  std::filesystem::remove_all(dir.At("metric"));
  std::ofstream(dir.At("metric")) << "a file where a directory should be";
  // A FIFO has no writer here: opening it to read would wait for ever.
  ASSERT_EQ(mkfifo(dir.At("logging/fifo.p").c_str(), 0644), 0);
  // Opening the FIFO through a link would block just the same, so this entry has to be passed over
  // too.
  std::filesystem::create_symlink(dir.At("logging/fifo.p"), dir.At("logging/to_fifo.p"));
  EXPECT_EQ(ReadScript(dir.At("logging/fifo.p")).status().message(),
            "open " + dir.At("logging/fifo.p") + ": not a regular file");
  Manager m(LoadCategories(), TestCfg(timers));
  m.LoadScriptsFromWorkspace(kNSDefault, dir.path().string());
  EXPECT_EQ(m.QueryScript(Category::kLogging, "fifo.p"), nullptr);
  EXPECT_EQ(m.QueryScript(Category::kLogging, "to_fifo.p"), nullptr);
  EXPECT_EQ(m.QueryScript(Category::kLogging, "dangling.p"), nullptr);
  EXPECT_NE(m.QueryScript(Category::kLogging, "a.p"), nullptr);
  EXPECT_EQ(m.ScriptCount(Category::kMetric), 0);
  // Just a.p and b.p remain: bad.p fails to compile, and the link and FIFO entries give no script.
  EXPECT_EQ(m.ScriptCount(Category::kLogging), 2);
}

// Walks one name through the index: taken, overridden, given back, then lost. The steps build on
// each other, so their order matters.
TEST(Manager, NamespaceRanksAndEvents) {
  testing::InstallRecorder stats;
  ManualTimers timers;
  Manager m({Category::kLogging}, TestCfg(timers));
  // Returns the event texts that follow from this one load, so each expectation below lists a
  // single step.
  auto load = [&](const char* ns, ScriptTexts texts) {
    m.LoadScriptWithCat(Category::kLogging, ns, texts);
    return stats.rec->EventTexts();
  };
  EXPECT_EQ(load(kNSDefault, {{"n.p", "put(v, 'default')"}}),
            (std::vector<std::string>{"INDEX n.p default"}));
  EXPECT_EQ(load(kNSRemote, {{"n.p", "put(v, 'remote')"}}),
            (std::vector<std::string>{"INDEX_UPDATE n.p remote<-default"}));
  // The reload replaces default's content, but remote still answers n.p. The index does not
  // change, so no event is expected.
  EXPECT_EQ(load(kNSDefault, {{"n.p", "put(v, 'default2')"}}), std::vector<std::string>{});
  EXPECT_EQ(Content(m.QueryScript(Category::kLogging, "n.p")), "put(v, 'remote')");
  // n.p is held by both default and remote, and each copy counts.
  EXPECT_EQ(m.ScriptCount(Category::kLogging), 2);
  EXPECT_EQ(load(kNSRemote, {}),
            (std::vector<std::string>{"INDEX_DELETE_AND_BACK n.p default<-remote"}));
  // The fallback finds default's current text, loaded while remote was in front, not the one
  // remote first displaced.
  EXPECT_EQ(Content(m.QueryScript(Category::kLogging, "n.p")), "put(v, 'default2')");
  // A failed compile does not keep the earlier version alive: the old n.p leaves the index first,
  // then the error is reported, and the name has no answer.
  EXPECT_EQ(load(kNSDefault, {{"n.p", "put(v"}}),
            (std::vector<std::string>{"INDEX_DELETE n.p default", "COMPILE_ERROR n.p default"}));
  EXPECT_EQ(m.QueryScript(Category::kLogging, "n.p"), nullptr);
  // Nobody else holds c.p, so even an unranked namespace may answer it.
  EXPECT_EQ(load("custom", {{"c.p", "put(v, 1)"}}), (std::vector<std::string>{"INDEX c.p custom"}));
  EXPECT_EQ(m.ScriptCount(Category::kLogging), 0);  // unranked namespaces do not count
  // Default has rank 0 and custom -1, so the lowest ranked namespace still takes the name over.
  EXPECT_EQ(load(kNSDefault, {{"c.p", "put(v, 2)"}}),
            (std::vector<std::string>{"INDEX_UPDATE c.p default<-custom"}));
  const auto& labels = stats.rec->event_labels;
  ASSERT_FALSE(labels.empty());
  // The last event is the takeover of c.p, and its label names the namespace that now answers, not
  // the one displaced.
  EXPECT_EQ(labels.back().at("namespace"), "default");
}

TEST(Manager, DefaultScriptAndRefuse) {
  ManualTimers timers;
  Manager m({Category::kLogging}, TestCfg(timers));
  m.LoadScriptWithCat(Category::kLogging, kNSDefault, {{"dflt.p", "drop()"}});
  EXPECT_EQ(m.QueryScript(Category::kLogging, "other.p"), nullptr);  // no default name yet
  m.Store(Category::kLogging)->SetDefaultScript("dflt.p");
  // The script handed out carries its own name, so a caller can tell that the default stepped in.
  EXPECT_EQ(m.QueryScript(Category::kLogging, "other.p")->Name(), "dflt.p");
  EXPECT_EQ(m.QueryScript(Category::kLogging, "other.p", /*refuse=*/true), nullptr);
  EXPECT_EQ(m.QueryScript(Category::kTracing, "dflt.p"), nullptr);  // no store
  EXPECT_EQ(m.ScriptCount(Category::kTracing), 0);
}

TEST(Manager, ReloadsAfterChangesOnDisk) {
  testing::InstallRecorder stats;
  ManualTimers timers;
  base::TestTempDir dir;
  std::filesystem::copy(kWorkspace, dir.path(), std::filesystem::copy_options::recursive);
  std::filesystem::create_directory(dir.At("tracing"));
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // load reads it.
  std::ofstream(dir.At("tracing/svc.p")) << "put(src, 'svc')";
  Manager m(LoadCategories(), TestCfg(timers));
  m.LoadScriptsFromWorkspace(kNSDefault, dir.path().string());
  EXPECT_EQ(m.ScriptCount(Category::kTracing), 1);
  // Reads off the events of the first load, so that the checks below concern the reload.
  stats.rec->ReadEvents();

  std::ofstream(dir.At("logging/b.p")) << "put(src, 'b2')";
  // The directory itself goes, not just its file; the reload must still empty the tracing store.
  std::filesystem::remove_all(dir.At("tracing"));
  m.LoadScriptsFromWorkspace(kNSDefault, dir.path().string());
  EXPECT_EQ(Content(m.QueryScript(Category::kLogging, "b.p")), "put(src, 'b2')");
  EXPECT_EQ(m.ScriptCount(Category::kTracing), 0);  // the namespace emptied
  std::vector<std::string> ops;
  for (const ChangeEvent& e : stats.rec->ReadEvents()) ops.push_back(e.Op + " " + e.Name);
  // New text under the same name and namespace is reported as an update, not as a delete followed
  // by an insert.
  EXPECT_NE(std::find(ops.begin(), ops.end(), "INDEX_UPDATE b.p"), ops.end());
  EXPECT_NE(std::find(ops.begin(), ops.end(), "INDEX_DELETE svc.p"), ops.end());

  if (geteuid() != 0) {  // root reads whatever the mode says
    chmod(dir.At("logging/b.p").c_str(), 0);
    chmod(dir.At("metric").c_str(), 0);
    m.LoadScriptsFromWorkspace(kNSDefault, dir.path().string());
    // b.p compiled in the load before, yet an unreadable file counts as gone: the reload replaces
    // the namespace without it.
    EXPECT_EQ(m.QueryScript(Category::kLogging, "b.p"), nullptr);
    EXPECT_NE(m.QueryScript(Category::kLogging, "a.p"), nullptr);
    EXPECT_EQ(m.ScriptCount(Category::kMetric), 0);
    // Listing rights are needed again to delete the temporary tree. b.p can keep mode 0, since
    // removing a file depends on its directory's rights.
    chmod(dir.At("metric").c_str(), 0755);
  }
}

TEST(ScriptName, Choice) {
  ScriptRelation rel;
  rel.Update({{Category::kMetric, {{"cpu", "sys.p"}, {"mem", "-"}}}});
  // "cpu" is disabled here but mapped to sys.p in the relation, which shows which table is asked
  // first.
  const std::map<std::string, std::string> smap = {
      {"nginx", "-"}, {"cpu", "-"}, {"redis", ""}, {"mysql", "custom.p"}};
  struct Row {
    const char* name;
    Category cat;
    std::vector<point::FieldRef> kvs;
    std::string measurement;
    bool with_map;
    std::string want;  // "" for no script
  };
  using testing::Fld;
  using testing::Tag;
  // For RUM the name joins app and measurement: "a1" and "error" give a1_error.p, and without
  // app_id there is no name. A "-" disables scripts when it comes from the source map, but the
  // relation's "-" is returned as it stands.
  const Row rows[] = {
      {"logging by name", Category::kLogging, {}, "nginx", false, "nginx.p"},
      {"disabled by the source map", Category::kLogging, {}, "nginx", true, ""},
      {"empty entry: default name", Category::kLogging, {}, "redis", true, "redis.p"},
      {"mapped", Category::kLogging, {}, "mysql", true, "custom.p"},
      {"rum app and name", Category::kRUM, {Tag("app_id", "a1")}, "error", false, "a1_error.p"},
      {"rum without app", Category::kRUM, {}, "error", false, ""},
      {"keyevent number source", Category::kKeyEvent, {Fld("bx_source", 1)}, "k", false, ""},
      {"keyevent source", Category::kKeyEvent, {Tag("bx_source", "s")}, "k", false, "s.p"},
      {"tracing by service", Category::kTracing, {Tag("service", "svc")}, "span", false, "svc.p"},
      {"security by category", Category::kSecurity, {Fld("category", "c")}, "x", false, "c.p"},
      {"relation wins over the map", Category::kMetric, {}, "cpu", true, "sys.p"},
      {"relation '-' is a name", Category::kMetric, {}, "mem", true, "-"},
      {"metrics not read as metric", Category::kMetricDeprecated, {}, "cpu", false, "cpu.p"},
      {"empty name", Category::kLogging, {}, "", false, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto pt = testing::MakePoint(r.kvs, r.measurement);
    auto got = ScriptName(&rel, r.cat, pt.get(), r.with_map ? &smap : nullptr);
    // value_or folds "no script" into the empty string, which is how the rows write it.
    EXPECT_EQ(got.value_or(""), r.want);
  }
  // Relation, point and source map may each be null; without a point there is no source and so no
  // name.
  EXPECT_FALSE(ScriptName(nullptr, Category::kLogging, nullptr, nullptr).has_value());
  EXPECT_EQ(ScriptName(nullptr, Category::kMetric, testing::MakePoint({}, "cpu").get(), nullptr),
            "cpu.p");
}

TEST(ScriptRelation, EmptiedAndFilledAgain) {
  ScriptRelation rel;
  EXPECT_FALSE(rel.Query(Category::kMetric, "cpu").has_value());
  rel.Update({{Category::kMetric, {{"cpu", "sys.p"}}}});
  EXPECT_EQ(rel.Query(Category::kMetric, "cpu").value_or(""), "sys.p");
  // Emptying and refilling moves the filled flag both ways. Were it to stay false after the
  // refill, queries would skip the table and miss "other.p".
  rel.Update({});
  EXPECT_FALSE(rel.Query(Category::kMetric, "cpu").has_value());
  rel.Update({{Category::kMetric, {{"cpu", "other.p"}}}});
  EXPECT_EQ(rel.Query(Category::kMetric, "cpu").value_or(""), "other.p");
}

// Reloads one script while four threads query and run it. A name held before and after a reload
// must never be seen missing in between.
TEST(ManagerConcurrency, ReloadWhileRunning) {
  ManualTimers timers;
  Manager m({Category::kLogging}, TestCfg(timers));
  m.LoadScriptWithCat(Category::kLogging, kNSDefault, {{"m.p", "put(v, 1)"}});
  std::atomic<bool> stop{false};
  std::atomic<int> runs{0}, lost{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!stop) {
        // A fresh point for each run, so a "v" found on it can only come from that run.
        auto pt = PtWrap(Category::kLogging, testing::MakePoint({}, "m"));
        auto s = m.QueryScript(Category::kLogging, "m.p");
        // Counts a query without an answer, a failed run and a run that left no "v" alike; each
        // means that a reload disturbed a user of the script.
        if (s == nullptr || !s->Run(pt.get()).ok() || !pt->Get("v").ok()) {
          lost++;
        }
        runs++;
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    m.LoadScriptWithCat(Category::kLogging, kNSDefault,
                        {{"m.p", "put(v, " + std::to_string(i) + ")"}});
  }
  while (runs < 100) std::this_thread::yield();
  // Set only after at least 100 runs, because the 50 reloads might otherwise finish before the
  // threads have done much.
  stop = true;
  // The threads use the manager and the counters by reference, so they must end before the total
  // is read and the locals are destroyed.
  for (auto& th : threads) th.join();
  EXPECT_EQ(lost.load(), 0);
}

}  // namespace
}  // namespace qv::scripthost
