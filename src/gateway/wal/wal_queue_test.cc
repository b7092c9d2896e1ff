/*
 * Checks the queue against FakeCache, which can be told to refuse puts, and SetupWAL against real
 * directories under a temporary root. Point counters are shared by the whole process, so the tests
 * compare a value read before with one read after. Several tests keep a raw pointer to the cache
 * the queue owns, valid only while the queue lives, to see what reached the disk side.
 */
#include "gateway/wal/wal_queue.h"

#include <filesystem>

#include "base/test_temp_dir.h"
#include "gateway/log_capture_test_env.h"
#include "gateway/wal/setup_wal.h"
#include "gateway/wal/wal_test_util.h"
#include "gtest/gtest.h"
#include "metrics/test_gather.h"

namespace qv::gateway {
namespace {

using point::Category;
using testing::FakeCache;
using testing::MakeBody;

double WalPoints(Category c, const std::string& status) {
  return metrics::MetricValue("quorvel_io_wal_point_total",
                              {std::string(point::Alias(c)), status});
}

// Zero and negative worker counts both settle at 1. Only a mem_cap of exactly -1 survives; -2 is
// replaced by the worker count, so that queue has memory.
TEST(NewWAL, SettlesWorkersAndMemCap) {
  struct Case {
    int64_t workers, mem_cap;
    int64_t want_workers, want_mem_cap;
    bool has_mem;
  } cases[] = {
      {0, 0, 1, 1, true},
      {4, 100, 4, 4, true},
      {4, -1, 4, -1, false},
      {-3, -2, 1, 1, true},
  };
  for (const Case& c : cases) {
    WALConf conf;
    conf.Workers = c.workers;
    conf.MemCap = c.mem_cap;
    auto q = NewWAL(conf, Category::kMetric, std::make_unique<FakeCache>(), {});
    EXPECT_EQ(conf.Workers, c.want_workers) << c.workers << "/" << c.mem_cap;
    EXPECT_EQ(conf.MemCap, c.want_mem_cap) << c.workers << "/" << c.mem_cap;
    EXPECT_EQ(q->has_mem(), c.has_mem);
  }
}

// With room for one body, "first" stays in memory and "second" overflows to disk. The counters
// move by points, not bodies: 2 under "M" at the put, 3 under "D" at the read.
TEST(WALQueue, MemoryFirstThenDiskInOrder) {
  LogFilePath();
  auto* disk = new FakeCache();
  WALQueue q(Category::kMetric, std::unique_ptr<Cache>(disk), 1, {});
  const double m0 = WalPoints(Category::kMetric, "M"), d0 = WalPoints(Category::kMetric, "D");
  ASSERT_TRUE(q.Put(MakeBody("first", 2)).ok());
  ASSERT_TRUE(q.Put(MakeBody("second", 3)).ok());
  EXPECT_EQ(q.MemLen(), 1u);
  EXPECT_EQ(disk->Size(), 1);

  auto a = q.Get({WithNewBuffer(4096)});
  ASSERT_TRUE(a.ok() && *a);
  EXPECT_EQ((*a)->Buf(), "first");
  EXPECT_EQ((*a)->From, WalFrom::kMem);
  auto b = q.Get({WithNewBuffer(4096)});
  ASSERT_TRUE(b.ok() && *b);
  EXPECT_EQ((*b)->Buf(), "second");
  EXPECT_EQ((*b)->From, WalFrom::kDisk);
  EXPECT_EQ((*b)->Gzon, 0);
  EXPECT_EQ((*b)->Npts(), 3);
  auto none = q.Get({WithNewBuffer(4096)});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, nullptr);
  EXPECT_EQ(WalPoints(Category::kMetric, "M") - m0, 2);
  EXPECT_EQ(WalPoints(Category::kMetric, "D") - d0, 3);
  PutBody(std::move(*a));
  PutBody(std::move(*b));
}

// The text the agent logs for a queue: a format the library cannot take
// would print nothing.
TEST(WALQueue, StringNamesItsParts) {
  // Only current lengths are printed, so the capacity of 2 shows nowhere.
  WALQueue q(Category::kMetric, std::make_unique<FakeCache>(), 2, {});
  EXPECT_EQ(q.String(), "{cat: metric, mem: 0, disk: 0, noDrop: false}");
}

TEST(WALQueue, CloseKeepsMemoryBodiesOnDisk) {
  auto* disk = new FakeCache();
  WALQueue q(Category::kMetric, std::unique_ptr<Cache>(disk), 2, {});
  ASSERT_TRUE(q.Put(MakeBody("in-memory", 4)).ok());
  ASSERT_EQ(q.MemLen(), 1u);
  ASSERT_EQ(disk->Size(), 0);
  ASSERT_TRUE(q.Close().ok());
  EXPECT_EQ(q.MemLen(), 0u);
  ASSERT_EQ(disk->Size(), 1);
  // FakeCache does nothing on Close, so the stored record can still be read; the count of 4 has to
  // come back from the serialised form.
  auto b = q.Get({WithNewBuffer(4096)});
  ASSERT_TRUE(b.ok() && *b);
  EXPECT_EQ((*b)->Buf(), "in-memory");
  EXPECT_EQ((*b)->Npts(), 4);
  PutBody(std::move(*b));
}

// With capacity -1 the memory offer is refused even though the queue is empty, so the 5 points do
// not count as "M".
TEST(WALQueue, NoMemoryQueueStoresEverythingOnDisk) {
  auto* disk = new FakeCache();
  WALQueue q(Category::kLogging, std::unique_ptr<Cache>(disk), -1, {});
  const double m0 = WalPoints(Category::kLogging, "M");
  ASSERT_TRUE(q.Put(MakeBody("x", 5, Category::kLogging)).ok());
  EXPECT_EQ(disk->Size(), 1);
  EXPECT_EQ(WalPoints(Category::kLogging, "M"), m0);
}

// The cache refuses the first 3 puts. A dropping queue gives up after 1; a no-drop queue goes on
// to the 4th, which succeeds; a closed stop signal ends the wait after the 1st refusal. A failed
// put counts all 7 points as dropped.
TEST(WALQueue, FullCache) {
  struct Case {
    const char* name;
    bool no_drop;
    bool stop_closed;
    bool want_ok;
    int want_puts;
  } cases[] = {
      {"dropping queue refuses at once", false, false, false, 1},
      {"no-drop queue waits until the put succeeds", true, false, true, 4},
      {"no-drop wait ends with the exit signal", true, true, false, 1},
  };
  for (const Case& c : cases) {
    base::Sem stop;
    if (c.stop_closed) stop.Close();
    auto* disk = new FakeCache(3);
    // A pause of 1 ms in place of the default second keeps the three waits short.
    WALQueue q(Category::kTracing, std::unique_ptr<Cache>(disk), -1,
               {.full_retry = absl::Milliseconds(1), .stop = &stop});
    q.set_no_drop(c.no_drop);
    const double drop0 = WalPoints(Category::kTracing, "drop");
    absl::Status s = q.Put(MakeBody("p", 7, Category::kTracing));
    EXPECT_EQ(s.ok(), c.want_ok) << c.name << ": " << s;
    EXPECT_EQ(disk->puts(), c.want_puts) << c.name;
    EXPECT_EQ(WalPoints(Category::kTracing, "drop") - drop0, c.want_ok ? 0 : 7) << c.name;
  }
}

// A failed callback sends the record back to the front, so both failing calls and the third one
// see "kept". Once the third has consumed it, the fourth returns OK without calling back.
TEST(WALQueue, DiskGetKeepsRecordWhenCallbackFails) {
  WALQueue q(Category::kUnknown, std::make_unique<FakeCache>(), -1, {});
  ASSERT_TRUE(q.Put(MakeBody("kept")).ok());
  int calls = 0;
  auto failing = [&](std::unique_ptr<Body>& b) {
    ++calls;
    EXPECT_EQ(b->Buf(), "kept");
    return absl::UnavailableError("later");
  };
  EXPECT_FALSE(q.DiskGet(failing, {WithNewBuffer(4096)}).ok());
  EXPECT_FALSE(q.DiskGet(failing, {WithNewBuffer(4096)}).ok());
  std::string got;
  ASSERT_TRUE(q.DiskGet([&](std::unique_ptr<Body>& b) {
                 got = std::string(b->Buf());
                 return absl::OkStatus();
               },
                        {WithNewBuffer(4096)})
                  .ok());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(got, "kept");
  bool again = false;
  ASSERT_TRUE(q.DiskGet([&](std::unique_ptr<Body>&) {
                 again = true;
                 return absl::OkStatus();
               },
                        {WithNewBuffer(4096)})
                  .ok());
  EXPECT_FALSE(again);
}

// NoDropCategories matches by alias: "L" selects logging, while "metric" selects nothing. Dial
// testing gets neither a queue nor a directory, hence one queue fewer than there are categories.
TEST(SetupWAL, DirectoriesCapacitiesAndNoDrop) {
  LogFilePath();
  base::TestTempDir dir;
  WALConf conf;
  conf.Path = dir.At("wal");
  conf.MaxCapacityGB = 0.5;
  conf.NoDropCategories = {"L", "metric"};
  WALSet set;
  ASSERT_TRUE(SetupWAL(conf, {}, set).ok());
  EXPECT_EQ(set.walq.size(), point::AllCategories().size() - 1);
  EXPECT_EQ(set.walq.count(Category::kDialTesting), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.At("wal/dialtesting")));
  for (const char* d : {"metric", "logging", "dynamic_hv", "object", "llm", "fc"}) {
    EXPECT_TRUE(std::filesystem::is_directory(dir.At(std::string("wal/") + d))) << d;
  }
  ASSERT_NE(set.fail, nullptr);
  EXPECT_TRUE(set.walq[Category::kLogging]->no_drop());
  EXPECT_FALSE(set.walq[Category::kMetric]->no_drop()) << "the name is not the alias";
  EXPECT_EQ(conf.Workers, 1);
  EXPECT_EQ(conf.MemCap, 1);
  EXPECT_TRUE(LogText().find("ignore WAL on dial-testing") != std::string::npos);

  struct Cap {
    Category cat;
    double gb;
    int64_t want;
  } caps[] = {
      {Category::kMetric, 0.5, 536870912},
      {Category::kLogging, 2, 2147483648},
      {Category::kObject, 8, 134217728},
      {Category::kCustomObject, 0.01, 134217728},
  };
  // Metric and logging take the configured size: 0.5 * 2^30 = 536870912 bytes. The two object
  // categories expect 134217728 bytes (128 MiB) whether the setting is above that, as 8 is, or
  // below it, as 0.01 is.
  for (const Cap& c : caps) {
    WALConf cc;
    cc.MaxCapacityGB = c.gb;
    EXPECT_EQ(WALCapacity(cc, c.cat), c.want) << point::String(c.cat);
  }
  for (auto& [cat, q] : set.walq) ASSERT_TRUE(q->Close().ok());
  ASSERT_TRUE(set.fail->Close().ok());
}

TEST(SetupWAL, UnusableRootFails) {
  base::TestTempDir dir;
  // A regular file where the root directory should be makes setup fail, and the set must then hold
  // no half-built queues.
  ASSERT_TRUE(std::ofstream(dir.At("file")).good());
  WALConf conf;
  conf.Path = dir.At("file");
  WALSet set;
  EXPECT_FALSE(SetupWAL(conf, {}, set).ok());
  EXPECT_TRUE(set.walq.empty());
}

}  // namespace
}  // namespace qv::gateway
