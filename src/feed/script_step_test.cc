/*
 * Tests RunPl with a fake manager whose scripts are lambdas, and OffloadWorker on its own with
 * short timeouts. The lambdas return a FakeRun that says what the run should do: drop the point,
 * create or release others, fail or throw. Some also set a tag on the point, which shows
 * afterwards whether the script ran. The checks then follow where each point ended up in the
 * ScriptResult.
 */
#include "feed/script_step.h"

#include <gtest/gtest.h>

#include "feed/test_util.h"

namespace qv::feed {
namespace {

using point::Category;
using point::KVs;
using namespace qv::feed::fake;  // NOLINT

// The script services are process-wide, so they are cleared both before and after each test;
// otherwise a manager, worker or run-information switch would leak into the next one.
class RunPlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogFilePath();
    ResetScriptServices();
    m = std::make_shared<FakeManager>();
    SetManager(m);
  }
  void TearDown() override { ResetScriptServices(); }
  std::shared_ptr<FakeManager> m;
};

TEST_F(RunPlTest, NoManagerOrNoScripts) {
  ResetScriptServices();
  auto none = RunPl(Category::kLogging, {Pt("a", KVs().Add("f", 1.0))}, nullptr);
  EXPECT_EQ(none.status().message(), "script manager not ready");

  SetManager(m);
  // The script belongs to metrics while logging is fed below, so the logging count is 0 and the
  // points come back as they were. Had it run, the point would be dropped.
  m->Add(Category::kMetric, "a", "", [](point::Point&) { return FakeRun{.drop = true}; });
  std::vector<point::PointRef> pts = {Pt("a", KVs().Add("f", 1.0))};
  auto res = RunPl(Category::kLogging, pts, nullptr);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->Pts(), pts);
  EXPECT_TRUE(res->PtsCreated().empty());
}

TEST_F(RunPlTest, SortsPointsByOutcome) {
  m->Add(Category::kLogging, "drop-and-make", "default", [](point::Point&) {
    FakeRun r;
    r.drop = true;
    // Two live points and one already marked as dropped: "gone" must not show up among the created
    // objects.
    r.subs = {{Category::kMetric, false, Pt("m1", KVs().Add("f", 1.0))},
              {Category::kObject, false, Pt("o1", KVs().Add("f", 1.0))},
              {Category::kObject, true, Pt("gone", KVs().Add("f", 1.0))}};
    return r;
  });
  m->Add(Category::kLogging, "window", "default", [](point::Point& p) {
    p.SetTag("seen", "yes");
    FakeRun r;
    r.released = {Pt("released", KVs().Add("f", 1.0))};
    return r;
  });
  // The tag is the evidence for both halves of the test: set when the script runs here, absent
  // when the point is offloaded.
  m->Add(Category::kLogging, "remote", "remote", [](point::Point& p) {
    p.SetTag("ran", "yes");
    return FakeRun{};
  });
  m->Add(Category::kLogging, "by-map", "default", [](point::Point& p) {
    p.SetTag("mapped", "yes");
    return FakeRun{};
  });

  // One point per path through RunPl. The last is named "x", which no script matches; it reaches
  // "by-map" only through its source tag and the ScriptMap entry for "nginx".
  std::vector<point::PointRef> pts = {
      Pt("no-script", KVs().Add("f", 1.0)), Pt("drop-and-make", KVs().Add("f", 1.0)),
      Pt("window", KVs().Add("f", 1.0)), Pt("remote", KVs().Add("f", 1.0)),
      Pt("x", KVs().AddTag("source", "nginx").Add("f", 1.0))};
  LogOption opt;
  opt.ScriptMap = {{"nginx", "by-map"}};

  // Without an offload worker the "remote" script runs like any other.
  auto res = RunPl(Category::kLogging, pts, &opt);
  ASSERT_TRUE(res.ok());
  // The input order is kept, and only "drop-and-make" is missing because its script dropped it. A
  // point without a script stays in the list.
  EXPECT_EQ(Names(res->Pts()), (std::vector<std::string>{"no-script", "window", "remote", "x"}));
  EXPECT_EQ(res->Pts()[1]->GetTag("seen"), "yes");
  EXPECT_EQ(res->Pts()[2]->GetTag("ran"), "yes");
  EXPECT_EQ(res->Pts()[3]->GetTag("mapped"), "yes");
  EXPECT_TRUE(res->PtsOffload().empty());
  EXPECT_EQ(Names(res->PtsCreated()[Category::kMetric]), std::vector<std::string>{"m1"});
  EXPECT_EQ(Names(res->PtsCreated()[Category::kObject]), std::vector<std::string>{"o1"});
  // The window script ran on a logging point, so what it released is filed under logging.
  EXPECT_EQ(Names(res->PtsCreated()[Category::kLogging]), std::vector<std::string>{"released"});

  // With one, logging points of the "remote" namespace are offloaded, not run.
  SetOffload(std::make_shared<OffloadWorker>(4));
  auto off = RunPl(Category::kLogging, {Pt("remote", KVs().Add("f", 1.0))}, nullptr);
  ASSERT_TRUE(off.ok());
  EXPECT_TRUE(off->Pts().empty());
  ASSERT_EQ(off->PtsOffload().size(), 1u);
  // A missing tag reads as an empty string, so this shows that the script did not run.
  EXPECT_EQ(off->PtsOffload()[0]->GetTag("ran"), "");
}

TEST_F(RunPlTest, RunInformationAndFailures) {
  m->Add(Category::kMetric, "ok", "default", [](point::Point&) { return FakeRun{}; });
  m->Add(Category::kMetric, "bad", "ns1",
         [](point::Point&) { return FakeRun{.error = absl::InvalidArgumentError("line 1: bad")}; });
  SetRunInfo(true);
  LogSince log;
  // Each point brings one clashing key, to show the two rules: the status is replaced after a
  // successful run, while a namespace tag already present is kept.
  auto res = RunPl(Category::kMetric,
                   {Pt("ok", KVs().AddTag("_pl_status", "stale").Add("f", 1.0)),
                    Pt("bad", KVs().AddTag("_pl_ns", "mine").Add("f", 1.0))},
                   nullptr);
  ASSERT_TRUE(res.ok());
  // The failing script does not cost the point: both come back, in order.
  ASSERT_EQ(res->Pts().size(), 2u);
  const point::Point& ok = *res->Pts()[0];
  EXPECT_EQ(ok.GetTag("_pl_script"), "ok");
  EXPECT_EQ(ok.GetTag("_pl_service"), "quorvel");
  EXPECT_EQ(ok.GetTag("_pl_ns"), "default");
  EXPECT_EQ(ok.GetTag("_pl_status"), "ok");  // replaced on success
  ASSERT_TRUE(ok.GetF("_pl_cost").has_value());
  EXPECT_GT(*ok.GetF("_pl_cost"), 0);
  const point::Point& bad = *res->Pts()[1];
  EXPECT_EQ(bad.GetTag("_pl_status"), "failed");
  EXPECT_EQ(bad.GetTag("_pl_ns"), "mine");  // a key the point has stays
  // The warning is limited to one in ten seconds for the whole process. Another test with a
  // failing script, run shortly before this one, could use up that allowance and hide the line.
  EXPECT_TRUE(log.Has("line 1: bad"));

  SetRunInfo(false);
  auto plain = RunPl(Category::kMetric, {Pt("ok", KVs().Add("f", 1.0))}, nullptr);
  // With the switch off, a successful run leaves no trace of its own on the point.
  EXPECT_FALSE(plain->Pts()[0]->KVs().Has("_pl_status"));
}

TEST_F(RunPlTest, ExceptionsBecomeErrors) {
  // The exception leaves the script and is caught in RunPl, which puts "run pl: " before its text.
  m->Add(Category::kMetric, "t", "", [](point::Point&) { return FakeRun{.throws = true}; });
  auto res = RunPl(Category::kMetric, {Pt("t", KVs().Add("f", 1.0))}, nullptr);
  EXPECT_EQ(res.status().message(), "run pl: boom");
}

TEST(OffloadWorker, Send) {
  OffloadWorker none;
  // This worker has no queue either, yet the category error wins because Send checks it first.
  EXPECT_EQ(none.Send(Category::kMetric, {}).message(), "unsupported category");
  EXPECT_EQ(none.Send(Category::kLogging, {}).message(), "logging data chan not ready");

  // One slot and a 20 ms limit: the first batch fills the queue, and the second waits that long
  // and fails.
  OffloadWorker w(1, std::chrono::milliseconds(20));
  ASSERT_TRUE(w.Send(Category::kLogging, {Pt("a", KVs().Add("f", 1.0))}).ok());
  // A full queue fails after the timeout instead of holding the feed.
  EXPECT_EQ(w.Send(Category::kLogging, {Pt("b", KVs().Add("f", 1.0))}).message(),
            "logging data chan full");
  auto batch = w.Recv(std::chrono::milliseconds(10));
  ASSERT_TRUE(batch.has_value());
  // Only "a" comes out, and the next Recv finds nothing, so the batch that failed to send was not
  // left in the queue.
  EXPECT_EQ(Names(*batch), std::vector<std::string>{"a"});
  EXPECT_FALSE(w.Recv(std::chrono::milliseconds(1)).has_value());
}

}  // namespace
}  // namespace qv::feed
