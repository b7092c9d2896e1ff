/*
 * Checks the global tag maps through the free functions and through both kinds of tagger. The maps
 * outlive each test, so the fixture clears them first; the counter behind them only rises, so the
 * tests rely on what Updated answers after a known write.
 */
#include "base/global_tags.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qv::base {
namespace {

class GlobalTagsTest : public testing::Test {
 protected:
  void SetUp() override {
    ClearGlobalHostTags();
    ClearGlobalElectionTags();
  }
};

TEST_F(GlobalTagsTest, CopiesAreIndependent) {
  SetGlobalHostTags("host", "web-1");
  TagMap copy = GlobalHostTags();
  copy["host"] = "changed";
  EXPECT_EQ(GlobalHostTags().at("host"), "web-1");
  // Merges: host is overwritten and a is added, while a tag not named here would stay.
  SetGlobalHostTagsByMap({{"a", "1"}, {"host", "web-2"}});
  EXPECT_EQ(GlobalHostTags(), (TagMap{{"a", "1"}, {"host", "web-2"}}));
  ClearGlobalElectionTags();
  EXPECT_TRUE(GlobalElectionTags().empty());
}

TEST_F(GlobalTagsTest, UpdatedOncePerChange) {
  auto reader = NewDynamicGlobalTagger();
  EXPECT_TRUE(reader->Updated());  // the clears of SetUp
  EXPECT_FALSE(reader->Updated());
  // An empty map sets no tag but still counts as a change.
  SetGlobalHostTagsByMap({});
  EXPECT_TRUE(reader->Updated());
  EXPECT_FALSE(reader->Updated());
  // Three writes before the next look give a single true, and the maps then show the last values.
  SetGlobalElectionTags("e", "1");
  SetGlobalHostTags("h", "1");
  SetGlobalHostTags("h", "2");
  EXPECT_TRUE(reader->Updated());
  EXPECT_FALSE(reader->Updated());
  EXPECT_EQ(reader->HostTags()->at("h"), "2");
  EXPECT_EQ(reader->ElectionTags()->at("e"), "1");
}

TEST_F(GlobalTagsTest, EmptyTaggerNeverChanges) {
  auto empty = NewEmptyGlobalTagger();
  SetGlobalHostTags("h", "1");
  EXPECT_FALSE(empty->Updated());
  EXPECT_FALSE(empty->HostTags().has_value());
  EXPECT_FALSE(empty->ElectionTags().has_value());
}

TEST_F(GlobalTagsTest, SharedReaderTellsOneThread) {
  auto reader = NewDynamicGlobalTagger();
  // Uses up the clears of SetUp, so the write below is the one change left for the threads to
  // find.
  reader->Updated();
  SetGlobalHostTags("h", "x");
  std::atomic<int> told{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The bool adds 0 or 1, so told counts the threads that got true.
    threads.emplace_back([&] { told += reader->Updated(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(told.load(), 1);
}

}  // namespace
}  // namespace qv::base
