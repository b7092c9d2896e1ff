// The adapters: write-request options as feed options, the write route and
// the prom input through the real feed into a recording output, and scripts
// of a real script manager run by the feed's script step.
#include <memory>

#include "agent/feed_adapters.h"
#include "agent/script_adapter.h"
#include "feed/test_util.h"
#include "gtest/gtest.h"
#include "scripthost/test_builtins.h"

namespace qv::agent {
namespace {

using point::Category;

// Process-wide feed state is cleared and a recording output put in its place before a test body
// runs, so whatever leaves the feed can be read back from out_. The option test bypasses the feed
// and applies the adapter's options to a bare record. The route test pushes points through both
// feeders and inspects the recorded writes and errors in call order. The script test installs a
// manager through the adapter and calls the script step directly, so it reads the step's result
// instead of out_.
class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first, since it would undo the two settings below.
    feed::ResetIO();
    feed::GetIO().withTimeCorrect = false;
    feed::GetIO().foHalvern = out_;
  }
  void TearDown() override {
    feed::ResetIO();
    // The script test sets a process-wide manager, which would otherwise still be in force for the
    // next test.
    feed::ResetScriptServices();
  }
  std::shared_ptr<feed::fake::RecordingOutput> out_ =
      std::make_shared<feed::fake::RecordingOutput>();
};

TEST_F(AdapterTest, WriteRequestOptionsBecomeFeedOptions) {
  struct OptCase {
    httpapi::WriteFeedOptions in;
    // An empty script_source marks a case that must leave the record without a script option.
    std::string script_source, script;
  };
  const OptCase cases[] = {
      {{.source = "v1-write.app", .storage_index = "idx", .input_version = "v9", .election = true},
       "", ""},
      {{.source = "v1-write", .pipeline_source = "nginx", .pipeline_script = "nginx.p",
        .disable_global_tags = true},
       "nginx", "nginx.p"},
  };
  for (const OptCase& c : cases) {
    feed::FeedDataPtr fd = feed::GetFeedData();
    for (const feed::FeedOption& o : WriteFeedOptions(c.in)) o.Apply(*fd);
    EXPECT_EQ(fd->input, c.in.source);
    EXPECT_EQ(fd->storageIndex, c.in.storage_index);
    EXPECT_EQ(fd->version, c.in.input_version);
    EXPECT_EQ(fd->election, c.in.election);
    EXPECT_EQ(fd->noGlobalTags, c.in.disable_global_tags);
    // No field of the request asks for this: the write route's options set it in both cases.
    EXPECT_TRUE(fd->syncSend);
    if (c.script_source.empty()) {
      EXPECT_EQ(fd->plOption, nullptr);
    } else {
      // An assertion that ends the test, because the next line dereferences the pointer. For the
      // second case the map must hold "nginx" -> "nginx.p".
      ASSERT_NE(fd->plOption, nullptr);
      EXPECT_EQ(fd->plOption->ScriptMap.at(c.script_source), c.script);
    }
  }
}

TEST_F(AdapterTest, WritesAndPromPointsReachTheOutput) {
  auto api = NewAPIWriteFeed();
  ASSERT_TRUE(api->Feed(Category::kLogging, {feed::fake::Pt("app", point::KVs().Add("msg", "x"))},
                        {.source = "v1-write.app"})
                  .ok());
  auto prom = NewPromFeeder();
  ASSERT_TRUE(prom->Feed(Category::kMetric, {feed::fake::Pt("up", point::KVs().Add("v", 1))},
                         {.source = "prom.node"})
                  .ok());
  ASSERT_TRUE(prom->Feed(Category::kMetric, {feed::fake::Pt("rw", point::KVs().Add("v", 1))},
                         {.source = "prom_remote_write", .disable_global_tags = true})
                  .ok());
  // The indexes below follow the order of the three Feed calls: 0 is the write route, 1 and 2 are
  // the prom input.
  ASSERT_EQ(out_->writes.size(), 3u);
  EXPECT_EQ(out_->writes[0].input, "v1-write.app");
  EXPECT_EQ(out_->writes[0].cat, Category::kLogging);
  EXPECT_TRUE(out_->writes[0].sync);
  EXPECT_EQ(out_->writes[1].input, "prom.node");
  EXPECT_FALSE(out_->writes[1].sync);
  EXPECT_FALSE(out_->writes[1].no_global_tags);
  EXPECT_TRUE(out_->writes[2].no_global_tags);
  prom->FeedLastError("scrape failed", "prom", "prom/node", {});
  prom->FeedLastError("feed refused", "prom_remote_write", "prom_remote_write",
                      {Category::kMetric});
  ASSERT_EQ(out_->last_errors.size(), 2u);
  EXPECT_EQ(out_->last_errors[0], "scrape failed");
  // The infos are read by the same index as the texts. The third argument of FeedLastError comes
  // back as Source, the second as Input.
  const metrics::LastError& scrape = out_->last_error_infos[0];
  EXPECT_EQ(scrape.Source, "prom/node");
  EXPECT_TRUE(scrape.Categories.empty());
  const metrics::LastError& rw = out_->last_error_infos[1];
  EXPECT_EQ(rw.Input, "prom_remote_write");
  EXPECT_EQ(rw.Categories, std::vector<std::string>{"metric"});
}

TEST_F(AdapterTest, ScriptsOfTheHostChangeAndDropFedPoints) {
  scripthost::ManagerCfg cfg;
  cfg.fnCall = scripthost::testing::HostRegistry().CallTable();
  cfg.fnCheck = scripthost::testing::HostRegistry().CheckTable();
  auto host = std::make_shared<scripthost::Manager>(scripthost::LoadCategories(), cfg,
                                                    std::make_shared<scripthost::ScriptRelation>());
  // The key "app.p" ties the script to points named "app".
  host->LoadScriptWithCat(Category::kLogging, scripthost::kNSDefault,
                          {{"app.p", "ren(renamed, old)\nif kind == \"noise\" { drop() }\n"}});
  feed::SetManager(NewScriptManagerAdapter(host));
  // The load's outcome shows here: a script that failed to load would leave the count at 0.
  ASSERT_EQ(feed::GetManager()->ScriptCount(Category::kLogging), 1);

  std::vector<point::PointRef> pts = {
      feed::fake::Pt("app", point::KVs().Add("old", "v").Add("kind", "keep")),
      feed::fake::Pt("app", point::KVs().Add("old", "v").Add("kind", "noise")),
      feed::fake::Pt("other", point::KVs().Add("old", "v")),
  };
  // No script option is passed, so the point's name picks the script. Three points go in: "keep"
  // is renamed, "noise" is dropped, "other" passes untouched, which leaves two in their input
  // order.
  absl::StatusOr<feed::ScriptResult> res = feed::RunPl(Category::kLogging, pts, nullptr);
  ASSERT_TRUE(res.ok()) << res.status();
  ASSERT_EQ(res->pts.size(), 2u);
  EXPECT_EQ(res->pts[0]->Name(), "app");
  EXPECT_TRUE(res->pts[0]->KVs().Has("renamed"));
  EXPECT_FALSE(res->pts[0]->KVs().Has("old"));
  EXPECT_EQ(res->pts[1]->Name(), "other");  // no script of its name
  EXPECT_TRUE(res->pts[1]->KVs().Has("old"));
}

}  // namespace
}  // namespace qv::agent
