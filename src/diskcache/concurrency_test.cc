/*
 * Stress-tests the cache with several threads putting records at once, and checks how the
 * instrumented mutex counts locks. Records describe themselves, so the reading side can rebuild
 * each one from its own prefix and compare whole strings. In the stress test the main thread reads
 * while the writers run, then balances what it saw against the cache's drop statistics. The
 * rotation test has no reader, so its rotated files stay in the directory to be measured.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "base/strview.h"
#include "diskcache/disk_cache.h"
#include "diskcache/instrumented_mutex.h"
#include "diskcache/test_util.h"
#include "gtest/gtest.h"

namespace qv::diskcache {
namespace {

using testing::MustOpen;
using testing::TempDir;

constexpr size_t kRecordSize = 96;

// "<writer>:<seq>:" padded with a letter derived from both, so that a torn or
// misplaced byte shows.
std::string MakeRecord(int writer, int seq) {
  // Writer 1, seq 5 gives "1:5:" followed by 'm', since (1 * 7 + 5) % 26 is 12, up to 96 bytes.
  std::string r = absl::StrCat(writer, ":", seq, ":");
  r.resize(kRecordSize, static_cast<char>('a' + (writer * 7 + seq) % 26));
  return r;
}

struct Parsed {
  int writer;
  int seq;
};

std::optional<Parsed> ParseRecord(std::string_view r) {
  std::vector<absl::string_view> parts = absl::StrSplit(base::ToAbsl(r), absl::MaxSplits(':', 2));
  Parsed p;
  // The size check comes first because the later operands index parts[0] and parts[1].
  if (parts.size() != 3 || !absl::SimpleAtoi(parts[0], &p.writer) ||
      !absl::SimpleAtoi(parts[1], &p.seq)) {
    return std::nullopt;
  }
  // Rebuilding the record checks the padding and the length as well as the two numbers.
  if (r != MakeRecord(p.writer, p.seq)) return std::nullopt;
  return p;
}

struct StressCase {
  const char* name;
  bool no_drop;
  bool sync = false;  // every put waits for its flush, shared with the puts beside it
  int per_writer = 1500;
};

class StressTest : public ::testing::TestWithParam<StressCase> {};

// Four writers and one reader on a cache far smaller than what is written:
// every record is read once, in each writer's order, or lies in a file that
// was dropped and counted.
TEST_P(StressTest, EveryRecordReadOnceOrDropped) {
  constexpr int kWriters = 4;
  const int kPerWriter = GetParam().per_writer;
  TempDir dir;
  // With the 4-byte length a record takes 100 bytes, so 6000 records need about 600,000 bytes
  // against a capacity of 16,384; even the 300-per-writer case writes 120,000.
  auto c = MustOpen({WithPath(dir.path()), WithBatchSize(2048), WithCapacity(16 * 1024),
                     WithNoSync(!GetParam().sync), WithNoDrop(GetParam().no_drop),
                     WithWakeup(absl::Milliseconds(1))});
  std::atomic<int> writers_left{kWriters};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int seq = 0; seq < kPerWriter; ++seq) {
        // A full cache is retried with the same seq, so a refused put leaves no gap; the pause
        // gives the reader time to free space.
        for (;;) {
          absl::Status s = c->Put(MakeRecord(w, seq));
          if (s.ok()) break;
          ASSERT_TRUE(IsCacheFull(s)) << s;
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
      }
      --writers_left;
    });
  }
  std::set<std::pair<int, int>> seen;
  std::vector<int> last(kWriters, -1);
  int bad = 0, duplicates = 0, out_of_order = 0, idle_after_done = 0;
  std::vector<char> buf(kRecordSize);
  while (idle_after_done < 3) {
    // Sampled before the read: a no-data result proves the end only if the writers had already
    // finished when the read began.
    bool done = writers_left.load() == 0;
    absl::Status s = c->BufGet(buf, [&](std::string_view r) {
      std::optional<Parsed> p = ParseRecord(r);
      // The range check also guards the index into last below.
      if (!p || p->writer < 0 || p->writer >= kWriters) {
        ++bad;
        // OK consumes the bad record; an error would have it offered again.
        return absl::OkStatus();
      }
      if (!seen.insert({p->writer, p->seq}).second) ++duplicates;
      // Gaps are accepted here, since a dropped file takes a run of sequence numbers with it.
      if (p->seq <= last[p->writer]) ++out_of_order;
      last[p->writer] = p->seq;
      return absl::OkStatus();
    });
    if (IsNoData(s)) {
      if (done) ++idle_after_done;
      // Longer than the 1 ms wake-up time, so records still in the write file can be rotated and
      // read before the next idle round counts.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    ASSERT_TRUE(s.ok()) << s;
    idle_after_done = 0;
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(duplicates, 0);
  EXPECT_EQ(out_of_order, 0);
  const int64_t missing = kWriters * kPerWriter - static_cast<int64_t>(seen.size());
  const CacheStats& st = c->Stats();
  if (GetParam().no_drop) {
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(st.dropped_exceed_max_capacity.count, 0);
  } else {
    // An upper bound, not an equality, because a dropped file may also hold records already read.
    // Ten missing records need at least 1000 dropped bytes.
    EXPECT_LE(missing * static_cast<int64_t>(kRecordSize + 4), st.dropped_exceed_max_capacity.sum);
  }
  EXPECT_EQ(st.dropped_bad_data_file.count, 0);
  EXPECT_EQ(c->Size(), 0);
}

INSTANTIATE_TEST_SUITE_P(Policies, StressTest,
                         ::testing::Values(StressCase{"drop_oldest", false},
                                           StressCase{"no_drop", true},
                                           StressCase{"no_drop_synced", true, true, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

// Puts that pass the batch size while a flush runs all ask to rotate; one
// rotation closes the full file, and none closes the file just opened.
TEST(SyncedPutsTest, EveryRotationClosesAFullFile) {
  constexpr int kWriters = 8, kPerWriter = 200;
  constexpr int64_t kBatch = 4096;
  TempDir dir;
  auto c = MustOpen({WithPath(dir.path()), WithBatchSize(kBatch), WithNoSync(false)});
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int seq = 0; seq < kPerWriter; ++seq) ASSERT_TRUE(c->Put(MakeRecord(w, seq)).ok());
    });
  }
  for (std::thread& t : writers) t.join();
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    // The write file is named plain "data" and may still be below the batch size, so it is left
    // out.
    if (e.path().filename().string().rfind("data.", 0) != 0) continue;
    ++files;
    EXPECT_GE(static_cast<int64_t>(e.file_size()), kBatch) << e.path();
  }
  EXPECT_EQ(files, c->Stats().rotate_total);
  EXPECT_GT(files, 0);
}

// Contention rises by one for a failed TryLock and by two for a Lock that has to wait: once before
// it blocks, which the spin loop relies on, and once more by the time it has the lock. The total
// is therefore 1 + 2 = 3. The wait count grows only with successful acquisitions, by Lock or
// TryLock.
TEST(InstrumentedMutexTest, ContentionCountsTwicePerContendedLock) {
  LockStat stat;
  InstrumentedMutex mu("write", "/x", &stat);
  mu.Lock();
  EXPECT_EQ(stat.contention, 0);
  EXPECT_EQ(stat.wait_seconds.count, 1);
  EXPECT_FALSE(mu.TryLock());
  EXPECT_EQ(stat.contention, 1);
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    mu.Lock();
    got = true;
    mu.Unlock();
  });
  while (stat.contention.load() < 2) std::this_thread::yield();
  // The waiter has announced itself but cannot get past Lock while this thread holds the mutex.
  EXPECT_FALSE(got);
  mu.Unlock();
  waiter.join();
  EXPECT_EQ(stat.contention, 3);
  EXPECT_EQ(stat.wait_seconds.count, 2);
  EXPECT_TRUE(mu.TryLock());
  EXPECT_EQ(stat.wait_seconds.count, 3);
  EXPECT_EQ(stat.wait_seconds.buckets.back(), 3);
  mu.Unlock();
}

}  // namespace
}  // namespace qv::diskcache
