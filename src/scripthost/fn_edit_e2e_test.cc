// One set of scripts that uses every built-in of the edit family, compiled
// with NewScripts and run through PlScript::Run on a small batch, with the
// stores attached and stopped by Cleanup.

#include "gtest/gtest.h"
#include "scripthost/fn_edit.h"
#include "scripthost/plscript.h"
#include "scripthost/test_edit.h"
#include "scripthost/test_recorder.h"

namespace qv::scripthost::edit {
namespace {

using point::Category;

// The order of main.p matters. The cast comes before nullif so that text "0" is the integer 0 when
// compared, and pt_kvs_keys runs before "keys" is set, so the list does not name itself. The lines
// after each exit() must leave no trace: never_helper shows that helper.p stopped, from_helper and
// sampled that main.p went on after it.
const std::map<std::string, std::string> kScripts = {
    {"main.p", R"(setopt(status_mapping = false)
prev = cache_get("last")
if prev != nil { add_key(prev, prev) }
cache_set("last", _, exp = 60)
add_key(seen, 1)
set_tag(host)
cast(code, "int")
nullif(code, 0)
rename(msg, _)
drop_key(junk)
drop_origin_data()
add_key(code_copy, get_key("code"))
set_measurement(svc, true)
pt_kvs_set("kv", pt_kvs_get("seen"), as_tag = true)
pt_kvs_del("gone")
pt_kvs_set("keys", pt_kvs_keys(tags = false))
pt_name(pt_name() + "_x")
use("helper.p")
create_point("child", {"host": host}, {"v": 1}, category = "L", after_use = "child.p")
agg_create("b", on_interval = "1s", on_count = 0)
agg_metric("b", "cnt", "sum", ["host"], "seen")
point_window(1, 1, ["host"])
if sample(1) { add_key(sampled, true) }
if status == "err" { window_hit() }
if drop_me == true { drop() }
exit()
add_key(never, 1)
)"},
    {"helper.p", "add_key(from_helper, 1)\nexit()\nadd_key(never_helper, 1)"},
    {"child.p", "add_key(child_seen, true)"},
};

// What one batch leaves behind, copied to plain values so the test can compare it after the stores
// are gone.
struct BatchResult {
  std::vector<std::string> dumps;   // "name: entries" of each point after its run
  std::vector<std::string> subs;    // the sub-points of each point
  size_t released = 0;              // points the window let go after the second run
  std::vector<std::string> uploads;
};

// Builds the stores afresh, runs main.p on two points in turn, then cleans up. The order of the
// points counts: the second reads the cache entry and fires the window that the first one filled.
BatchResult RunBatch() {
  testing::InstallRecorder stats;
  // The timers, the result and the mutex are declared before the script set and so outlive it; the
  // set holds the timers, and the upload callback refers to the other two.
  ManualTimers timers;
  BatchResult out;
  std::mutex mu;
  // The lock lets uploads arrive from several threads without racing on out.uploads.
  auto upload = [&](Category c, const std::string& name, std::vector<point::PointRef> pts) {
    std::lock_guard lock(mu);
    for (const auto& p : pts) out.uploads.push_back(name + " " + testing::Dump(*p));
    return absl::OkStatus();
  };
  Scripts set = NewScripts(kScripts, {WithCat(Category::kLogging), WithAggBktUser(upload, {}, timers),
                                      WithCache(timers), WithPtWindow()});
  EXPECT_TRUE(set.errors.empty());
  const PlScript& main = *set.scripts.at("main.p");
  // The first point takes the drop path, with drop_me true and code "0". The second has status
  // "err", which makes main.p call window_hit, and no drop_me, so it is kept.
  const std::vector<std::vector<point::FieldRef>> batch = {
      {Fld("host", "h"), Fld("code", "0"), Fld("message", "m1"), Fld("svc", "web"),
       Fld("junk", 1), Fld("gone", 1), Fld("status", "WARN"), Fld("drop_me", true)},
      {Fld("host", "h"), Fld("code", "200"), Fld("message", "m2"), Fld("svc", "api"),
       Fld("status", "err")},
  };
  for (const auto& entries : batch) {
    auto pt = PtWrap(Category::kLogging, testing::MakePoint(entries, "m", 5));
    absl::Status st = main.Run(pt.get());
    EXPECT_TRUE(st.ok()) << st;
    out.dumps.push_back(pt->GetPtName() + ": " + testing::Dump(*pt->Point()) +
                        (pt->Dropped() ? " (dropped)" : ""));
    std::string subs;
    for (const auto& s : pt->GetSubPoint()) {
      absl::StrAppend(&subs, s->GetPtName(), " ", testing::Dump(*s->Point()));
    }
    out.subs.push_back(subs);
    // Overwritten on each pass, so what remains is the count after the second point.
    out.released = pt->CallbackPtWinMove().size();
  }
  // Nothing in this function fires the manual timers, so the aggregate must still be waiting here;
  // the upload appears only through Cleanup below.
  EXPECT_TRUE(out.uploads.empty());
  for (auto& [name, s] : set.scripts) s->Cleanup();
  // After Cleanup the cache answers with its closed error and the bucket can no longer be found.
  EXPECT_EQ(main.GetCache()->Get("last").status(), ErrCacheClosed());
  EXPECT_EQ(main.Buckets()->GetBucket(Category::kMetric, "b"), nullptr);
  // The two records differ in their middle number alone: 1 for the first point, which was dropped,
  // and 0 for the second.
  EXPECT_EQ(stats.rec->runs, (std::vector<std::string>{"main.p 1/1/0", "main.p 1/0/0"}));
  return out;
}

// The prev field links the two runs: cache_set stored "m1" during the first point and the second
// reads it back. The first point has no prev in either round, which shows that a new script set
// starts with an empty cache.
TEST(EditEndToEnd, EveryBuiltinThroughNewScriptsAndRun) {
  for (int round = 0; round < 2; ++round) {  // twice: nothing may leak or stay behind
    SCOPED_TRACE(round);
    BatchResult r = RunBatch();
    // Point 1: code "0" is cast to 0 and nulled, so code_copy holds nil; the
    // status stays as it was (mapping off); dropped, it waits in the window.
    EXPECT_EQ(r.dumps,
              (std::vector<std::string>{
                  "web_x: #host=s:h seen=i:1 msg=s:m1 code_copy=-: drop_me=b:true #kv=s:1 "
                  "status=s:WARN keys=s:[\"code_copy\",\"drop_me\",\"msg\",\"seen\",\"status\"] "
                  "from_helper=i:1 sampled=b:true (dropped)",
                  "api_x: #host=s:h code=i:200 msg=s:m2 code_copy=i:200 status=s:err prev=s:m1 "
                  "seen=i:1 #kv=s:1 keys=s:[\"code\",\"code_copy\",\"msg\",\"prev\",\"seen\","
                  "\"status\"] from_helper=i:1 sampled=b:true"}));
    // Both points produce the same child: logging adds status info, and child.p adds child_seen
    // before the sub-point is attached.
    const std::string child = "child v=i:1 #host=s:h status=s:info child_seen=b:true";
    EXPECT_EQ(r.subs, (std::vector<std::string>{child, child}));
    EXPECT_EQ(r.released, 1u) << "the hit of the second point releases the first";
    // Each point has seen = 1 and host h, so they fall in one group and the sum is 1 + 1 = 2,
    // reported as a float. The dropped point counts too, since it was aggregated before drop().
    EXPECT_EQ(r.uploads, (std::vector<std::string>{"b #host=s:h cnt=f:2"}));
  }
}

// A built-in is usable only if it is in both the call and the check table; the documentation is
// looked up under the name followed by "()", once per language.
TEST(EditEndToEnd, EveryNameIsRegisteredWithBothPages) {
  const Registry& r = DefaultRegistry();
  for (const char* name :
       {"add_key", "drop", "drop_key", "drop_origin_data", "exit", "get_key", "nullif", "rename",
        "set_tag", "set_measurement", "pt_name", "cast", "setopt", "pt_kvs_get", "pt_kvs_set",
        "pt_kvs_del", "pt_kvs_keys", "create_point", "use", "sample", "agg_create", "agg_metric",
        "point_window", "window_hit", "cache_get", "cache_set"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(r.CallTable()->contains(name));
    EXPECT_TRUE(r.CheckTable()->contains(name));
    for (std::string_view lang : {kLangZH, kLangEN}) {
      EXPECT_TRUE(r.Docs(lang).contains(std::string(name) + "()"));
    }
  }
}

}  // namespace
}  // namespace qv::scripthost::edit
