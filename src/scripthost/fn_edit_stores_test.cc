/*
 * Runs short scripts against wrapped points and checks what the built-ins leave in three stores
 * attached to those points: aggregation buckets, point windows and a cache. The static argument
 * checks come first and need no store. Each fixture holds its store in a member and wraps a fresh
 * point for each Run, so whatever one run sees of an earlier one has come through the store.
 * Bucket intervals and cache expiry follow ManualTimers, which the tests move forward by hand, so
 * no test waits for real time.
 */
#include <mutex>

#include "gtest/gtest.h"
#include "scripthost/aggbuckets.h"
#include "scripthost/cache.h"
#include "scripthost/fn_edit.h"
#include "scripthost/ptwindow.h"
#include "scripthost/test_edit.h"

namespace qv::scripthost::edit {
namespace {

using point::Category;

// The text field that aggregation groups by and windows use as a stream tag. Its value must stay a
// string: an int host is turned down as a group key further below.
point::FieldRef Host() { return Fld("host", "h"); }

// Each row gives a script, the piece of it the error is expected at, and the message. These errors
// come from the check step, before a script runs.
TEST(EditCheck, StoreArgumentShapes) {
  // One positive limit is enough: on_interval "0s" alone fails, but "0s" with on_count = 10 is
  // among the accepted scripts below.
  const std::string kBoth =
      "param `on_interval` and `on_count` cannot be less than or equal to 0 at the same time";
  testing::ExpectCheckErrors({
      {"agg_create()", "agg_create", "parameter bucket is required"},
      {"agg_create(b)", "b", "param `bucket` expect StringLiteral, got Identifier"},
      {"agg_create(\"b\", on_interval = \"0s\")", "\"b\"", kBoth},
      {"agg_create(\"b\", on_interval = \"-1s\", on_count = 0)", "\"b\"", kBoth},
      {"agg_create(\"b\", on_interval = \"abc\")", "\"abc\"",
       "parse on_interval: time: invalid duration \"abc\""},
      {"agg_create(\"b\", on_interval = 10)", "10",
       "param `on_interval` expect StringLiteral, got IntLiteral"},
      {"agg_create(\"b\", on_count = 1.5)", "1.5",
       "param `on_count` expect IntegerLiteral, got FloatLiteral"},
      {"agg_create(\"b\", keep_value = 1)", "1", "param `keep_value` expect BoolLiteral, got IntLiteral"},
      {"agg_create(\"b\", interval = \"1s\")", "agg_create", "argument interval does not exist"},
      {"agg_metric(\"b\", \"f\", \"sum\", [])", "agg_metric", "parameter agg_field is required"},
      {"agg_metric(\"b\", \"f\", \"sum\", [], \"v\")", "[", "size of param `agg_by` is 0"},
      {"agg_metric(\"b\", \"f\", \"sum\", [\"host\", 1], \"v\")", "[",
       "agg_by elem expect StringLiteral, got IntLiteral"},
      {"agg_metric(\"b\", \"f\", \"sum\", \"host\", \"v\")", "\"host\"",
       "param `agg_by` expect StringLiteral, got StringLiteral"},
      {"agg_metric(\"b\", f, \"sum\", [\"h\"], \"v\")", "f",
       "param `new_field` expect StringLiteral, got Identifier"},
      {"agg_metric(\"b\", \"f\", sum, [\"h\"], \"v\")", "sum",
       "param `agg_fn` expect StringLiteral, got Identifier"},
      {"agg_metric(\"b\", \"f\", \"sum\", [\"h\"], v)", "v",
       "param `agg_field` expect StringLiteral, got Identifier"},
      {"point_window(1)", "point_window", "parameter after is required"},
      {"point_window(1, 2, [], 4)", "point_window", "the number of parameters does not match"},
      {"cache_get()", "cache_get", "func cache_get expects 1 arg"},
      {"cache_get(\"a\", \"b\")", "cache_get", "func cache_get expects 1 arg"},
      {"cache_set(\"a\")", "cache_set", "parameter value is required"},
      {"cache_set(\"a\", \"1\", expiration = 1)", "cache_set", "argument expiration does not exist"},
  });
  // The check looks at shape, not at the types of evaluated arguments. So cache_get(1) and an int
  // category pass here and fail with a type error when run, as later tests show.
  for (const char* ok : {"agg_create(\"b\", on_interval = \"0s\", on_count = 10)",
                         "agg_create(\"b\", const_tags = 1, category = 2)",
                         "point_window(\"8\", x, y)", "window_hit(1)", "cache_get(1)",
                         "cache_set(key = 1, value = 2, exp = 3)"}) {
    EXPECT_EQ(testing::CheckError(ok), "") << ok;
  }
}

// The uploads of a bucket set, as "category bucket: point entries; ...".
struct Uploads {
  // Serialises the appends to got, so that uploads from several threads would each keep their line
  // whole.
  std::mutex mu;
  // One line per upload call, in call order. Tests compare the whole vector, so an extra upload
  // fails as surely as a missing one.
  std::vector<std::string> got;
  // The returned function captures this, so the Uploads object has to outlive the bucket set that
  // holds the function.
  UploadFunc Fn() {
    return [this](Category c, const std::string& name, std::vector<point::PointRef> pts) {
      // Category metric and bucket b give "metric b:", and each point then adds its name, its dump
      // and a semicolon.
      std::string line = absl::StrCat(std::string(point::String(c)), " ", name, ":");
      for (const auto& p : pts) absl::StrAppend(&line, " ", p->Name(), " ", testing::Dump(*p), ";");
      std::lock_guard lock(mu);
      got.push_back(line);
      return absl::OkStatus();
    };
  }
};

// Bucket tests in which several runs feed the same bucket set, as points of one stream would.
class EditAgg : public ::testing::Test {
 protected:
  // Attaching buckets_ is what lets the agg functions act; without it they do nothing, as the bare
  // run at the end of the last bucket test shows.
  std::shared_ptr<Pt> Point(std::vector<point::FieldRef> entries) {
    auto pt = PtWrap(Category::kLogging, testing::MakePoint(std::move(entries)));
    pt->SetAggBuckets(buckets_);
    return pt;
  }
  testing::Ran Run(const std::string& text, std::vector<point::FieldRef> entries) {
    return RunText(text, {}, Point(std::move(entries)));
  }

  // timers_ and uploads_ are declared before buckets_ because its initializer uses both, and
  // members are built in declaration order and destroyed in reverse.
  ManualTimers timers_;
  Uploads uploads_;
  // The extra tag g=1 shows up as #g=s:1 in the expected uploads.
  std::shared_ptr<AggBuckets> buckets_ = NewAggBkt(uploads_.Fn(), {{"g", "1"}}, timers_);
};

// With a zero interval the count alone triggers the upload, so the clock is never moved here.
TEST_F(EditAgg, CountBucketFlushes) {
  const std::string text =
      "agg_create(\"b\", on_interval = \"0s\", on_count = 2, const_tags = {\"c\": \"x\", \"n\": 1})\n"
      "agg_metric(\"b\", \"total\", \"sum\", [\"host\"], \"v\")";
  EXPECT_EQ(Run(text, {Host(), Fld("v", 3)}).error, "");
  // One point of the two that on_count asks for, so nothing has gone out yet.
  EXPECT_TRUE(uploads_.got.empty());
  EXPECT_EQ(Run(text, {Host(), Fld("v", 4)}).error, "");
  // The second run reaches the count and uploads 3 + 4 = 7, a float although v was an int. The
  // string const tag c is present, while the int one, n, leaves no trace.
  EXPECT_EQ(uploads_.got,
            std::vector<std::string>{"metric b: b #c=s:x #g=s:1 #host=s:h total=f:7;"});
  // Stopped while timers_ and uploads_, which the set was built with, are still alive.
  buckets_->StopAllBukScanner();
}

TEST_F(EditAgg, FirstCreateWinsAndCategoriesCount) {
  // The metric call says "L" and the first agg_create says "logging"; both must reach the same
  // bucket.
  const std::string add = "agg_metric(\"b\", \"n\", \"sum\", [\"host\"], \"v\", category = \"L\")";
  EXPECT_EQ(Run("agg_create(\"b\", category = \"logging\")\n" + add, {Host(), Fld("v", 1)}).error,
            "");
  EXPECT_EQ(Run("agg_create(\"b\", on_interval = \"10s\", category = \"L\")\n" + add,
                {Host(), Fld("v", 2)})
                .error,
            "");
  // A bucket is found by category as well as by name, so b exists under logging but not under
  // metric.
  EXPECT_EQ(buckets_->GetBucket(Category::kMetric, "b"), nullptr);
  // If the second agg_create had replaced the first, its 10 s interval would upload at this point.
  timers_.Advance(absl::Seconds(10));
  EXPECT_TRUE(uploads_.got.empty()) << "the first agg_create's 60 s interval holds";
  // 10 + 50 reaches the 60 s that apply when no interval is given. Both runs are in the one sum, 1
  // + 2 = 3.
  timers_.Advance(absl::Seconds(50));
  EXPECT_EQ(uploads_.got,
            std::vector<std::string>{"logging b: b #g=s:1 #host=s:h n=f:3 status=s:info;"});
  buckets_->StopAllBukScanner();
}

TEST_F(EditAgg, NothingHappensWithoutABucketOrItsKeys) {
  struct Row {
    std::string script;
    std::vector<point::FieldRef> entries;
    std::string error;
  };
  const std::string add = "agg_metric(\"b\", \"n\", \"sum\", [\"host\"], \"v\")";
  // An unknown category name is passed over silently, while a non-string one is an error.
  // Positions are line:column of the argument, so 1:28 is the 1 after "category = ".
  const Row rows[] = {
      {add, {Host(), Fld("v", 1)}, ""},  // no agg_create yet: never creates one
      {"agg_create(\"b\", category = \"X\")", {}, ""},
      {"agg_create(\"b\", category = 1)", {}, "1:28: type of parameter expected to be str, got int64"},
      {"agg_metric(\"b\", \"n\", \"sum\", [\"host\"], \"v\", category = 1.5)", {}, 
       "1:55: type of parameter expected to be str, got float64"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.script);
    EXPECT_EQ(Run(r.script, r.entries).error, r.error);
    // metric is the category used when a script names none, so a bucket created by mistake would
    // be found here.
    EXPECT_EQ(buckets_->GetBucket(Category::kMetric, "b"), nullptr);
  }
  // With on_count = 1 a single accepted point would upload at once, so an empty got proves that
  // the points below were turned away.
  ASSERT_EQ(Run("agg_create(\"b\", on_count = 1)", {}).error, "");
  for (auto entries : {std::vector<point::FieldRef>{Fld("host", 1), Fld("v", 1)},
                       std::vector<point::FieldRef>{Host()}}) {
    EXPECT_EQ(Run(add, entries).error, "");
  }
  EXPECT_TRUE(uploads_.got.empty()) << "an int group key or a missing value adds nothing";
  auto bare = RunText("agg_create(\"b\", on_count = 1)\n" + add, {Host(), Fld("v", 1)});
  EXPECT_EQ(bare.error, "") << "a run without buckets does nothing";
  buckets_->StopAllBukScanner();
}

// Window tests; the pool outlives the single run, so a later point can release an earlier one.
class EditWindow : public ::testing::Test {
 protected:
  testing::Ran Run(const std::string& text, std::vector<point::FieldRef> entries) {
    auto pt = PtWrap(Category::kLogging, testing::MakePoint(std::move(entries)));
    pt->SetPtWinPool(pool_);
    return RunText(text, {}, pt);
  }
  std::shared_ptr<WindowPool> pool_ = NewManager();
};

// A window is registered under the names and values of its stream tags, and the pool is asked for
// exactly that pair of lists.
TEST_F(EditWindow, RegistersByStreamTags) {
  const std::vector<point::FieldRef> both = {Fld("filepath", "/f"), Host()};
  struct Row {
    std::string script;
    std::vector<point::FieldRef> entries;
    std::vector<std::string> keys, values;  // the window registered, if any
    std::string error;
  };
  // A missing or empty tag list falls back to filepath and host. If a tag is absent from the
  // point, or a list element is not a string, no window is made and no error is given.
  const Row rows[] = {
      {"point_window(8, 8)", both, {"filepath", "host"}, {"/f", "h"}, ""},
      {"point_window(8, 8, [])", both, {"filepath", "host"}, {"/f", "h"}, ""},
      {"point_window(8, 8, [\"host\"])", both, {"host"}, {"h"}, ""},
      {"point_window(8, 8)", {Host()}, {}, {}, ""},
      {"point_window(8, 8, [\"a\", 1])", both, {}, {}, ""},
      {"point_window(\"8\", 8)", both, {}, {}, "1:14: param data type expect int"},
      {"point_window(8, 8.5)", both, {}, {}, "1:17: param data type expect int"},
      {"point_window(8, 8, \"host\")", both, {}, {}, "1:20: param data type expect array"},
      {"point_window(100001, 8)", both, {}, {}, "1:14: param before must not exceed 100000"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.script);
    // A new pool per row, since a window left by an earlier row would break the checks for
    // nullptr.
    pool_ = NewManager();
    auto ran = Run(r.script, r.entries);
    EXPECT_EQ(ran.error, r.error);
    // Empty keys mean that no window may exist, so both pairs a row could have registered are
    // looked up.
    if (!r.keys.empty()) {
      EXPECT_NE(pool_->Get(r.keys, r.values), nullptr);
    } else {
      EXPECT_EQ(pool_->Get({"filepath", "host"}, {"/f", "h"}), nullptr);
      EXPECT_EQ(pool_->Get({"host"}, {"h"}), nullptr);
    }
  }
}

// Three runs on one host: the first keeps a dropped point, the second hits without a window, the
// third hits with one.
TEST_F(EditWindow, HitReleasesTheKeptPoints) {
  const std::string keep = "point_window(2, 1, [\"host\"])\ndrop()";
  auto first = Run(keep, {Host(), Fld("n", 1)});
  // Nothing is released without a hit; the point with n=1 stays held for the third run.
  EXPECT_TRUE(first.pt->CallbackPtWinMove().empty());
  auto quiet = Run("window_hit()", {Host()});  // no point_window in this run
  EXPECT_TRUE(quiet.pt->CallbackPtWinMove().empty());
  auto hit = Run("point_window(2, 1, [\"host\"])\npoint_window(5, 5, [\"other\"])\nwindow_hit()",
                 {Host(), Fld("n", 2)});
  ASSERT_EQ(hit.error, "");
  auto released = hit.pt->CallbackPtWinMove();
  // Only the earlier dropped point comes back; the current one, n=2, is not in the list.
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(testing::Dump(*released[0]), "host=s:h n=i:1");
  EXPECT_EQ(pool_->Get({"other"}, {""}), nullptr) << "a second point_window is ignored";
}

// Cache tests; the points start without fields, so a dump shows just what the script wrote.
class EditCache : public ::testing::Test {
 protected:
  testing::Ran Run(const std::string& text) {
    auto pt = PtWrap(Category::kLogging, testing::MakePoint({}));
    pt->SetCache(cache_);
    return RunText(text, {}, pt);
  }
  // The text of cache_get(key) on a later run: "kind:value".
  std::string Read(const std::string& key) {
    // nil is turned into the text "<nil>" so that a miss is visible in the dump. pt_kvs_set writes
    // the other values with their own kind.
    auto ran = Run("v = cache_get(\"" + key + "\")\nif v == nil { add_key(v, \"<nil>\") } else {"
                   " pt_kvs_set(\"v\", v) }");
    EXPECT_EQ(ran.error, "");
    return ran.dump;
  }
  ManualTimers timers_;
  std::shared_ptr<Cache> cache_ = NewScriptCache(timers_);
};

TEST_F(EditCache, StoresAcrossRunsUntilExpiry) {
  ASSERT_EQ(Run("cache_set(\"a\", \"123\")\ncache_set(\"n\", 5, 10)\n"
                "cache_set(\"l\", [1, \"x\"])\ncache_set(\"deep\", [[1]])")
                .error,
            "");
  EXPECT_EQ(Read("a"), "v=s:123");
  EXPECT_EQ(Read("n"), "v=i:5") << "a value comes back with its own kind";
  EXPECT_EQ(Read("l"), "v=s:[1,\"x\"]");
  EXPECT_EQ(Read("deep"), "v=s:<nil>") << "nested containers are not cached";
  // An expiry of 10 is in seconds, and the entry is already gone when exactly 10 s have passed.
  timers_.Advance(absl::Seconds(10));
  EXPECT_EQ(Read("n"), "v=s:<nil>");
  // 10 + 88 = 98 s, still inside the 100 s an entry lives when no expiry is given; the next 2 s
  // end it.
  timers_.Advance(absl::Seconds(88));
  EXPECT_EQ(Read("a"), "v=s:123");
  timers_.Advance(absl::Seconds(2));
  EXPECT_EQ(Read("a"), "v=s:<nil>");
}

TEST_F(EditCache, ExpiriesAndErrors) {
  struct Row {
    std::string script;
    std::string error;
  };
  // An expiry of 0 or below is accepted without an error but stores nothing. In the last row the
  // error of the evaluated argument comes through, placed at the operator in column 18.
  const Row rows[] = {
      {"cache_set(\"a\", \"1\", 0)", ""},
      {"cache_set(\"a\", \"1\", -5)", ""},
      {"cache_set(\"a\", \"1\", \"10\")", "1:21: param data type expect int or nil"},
      {"cache_set(\"a\", \"1\", nil)", "1:21: param data type expect int or nil"},
      {"cache_set(1, \"x\")", "1:11: param data type expect string"},
      {"cache_get(1)", "1:11: param data type expect string"},
      {"cache_set(\"a\", 1 + \"x\")", "1:18: unsupported operand type(s) for +: int and str"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.script);
    EXPECT_EQ(Run(r.script).error, r.error);
    // The rows share one cache, so this also proves that no earlier row left an entry under a.
    EXPECT_EQ(Read("a"), "v=s:<nil>");
  }
  // The largest int64 as a number of seconds must not wrap round to a time in the past; the entry
  // stays readable.
  ASSERT_EQ(Run("cache_set(\"big\", \"1\", 9223372036854775807)").error, "");
  EXPECT_EQ(Read("big"), "v=s:1");
  cache_->Stop();
  // Writing to a stopped cache is no error for the script.
  EXPECT_EQ(Run("cache_set(\"a\", \"1\")").error, "");
  EXPECT_EQ(Read("big"), "v=s:<nil>") << "a stopped cache answers nil";
  // Without a cache on the point, both calls still run and cache_get gives nil, which the field
  // none records.
  auto bare = RunText("cache_set(\"a\", \"1\")\nv = cache_get(\"a\")\n"
                      "if v == nil { add_key(none, true) }");
  EXPECT_EQ(bare.error, "");
  EXPECT_EQ(bare.dump, "none=b:true");
}

}  // namespace
}  // namespace qv::scripthost::edit
