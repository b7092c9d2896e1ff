// The compactor against a recording flush function: count and interval
// flushes, synchronous records, the bounded queues and the stop that drains.
#include "agent/compactor.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "gtest/gtest.h"
#include "point/point.h"

namespace qv::agent {
namespace {

using point::Category;

struct Flushed {
  Category cat;
  std::vector<std::string> names;
  bool durable;
};

// Records a call even when it returns `fail`, so refused attempts show up in `calls` too. Tests
// change `fail` to steer the outcome of later flushes.
struct RecordingFlush {
  std::mutex mu;
  std::vector<Flushed> calls;
  absl::Status fail;

  FlushFunc Func() {
    return [this](Category cat, std::vector<point::PointRef> pts, bool durable) {
      std::lock_guard lock(mu);
      Flushed f{cat, {}, durable};
      for (const auto& p : pts) f.names.push_back(p->Name());
      calls.push_back(std::move(f));
      return fail;
    };
  }
  // Takes mu itself, so a test must not hold mu when it calls this or Await.
  size_t Points() {
    std::lock_guard lock(mu);
    size_t n = 0;
    for (const auto& c : calls) n += c.names.size();
    return n;
  }
  // Polls until `n` points arrived; a readiness check, not a time bound.
  bool Await(size_t n) {
    // At most 500 waits of 10 ms, about 5 s, before giving up.
    for (int i = 0; i < 500 && Points() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Points() >= n;
  }
};

// Point names are the prefix and an index: 3 points with "m" are m0, m1, m2. The tests use them to
// tell which record a flushed point came from and in what order.
feed::FeedDataPtr Record(Category cat, int n, const std::string& prefix, bool sync = false) {
  feed::FeedDataPtr fd = feed::GetFeedData();
  fd->cat = cat;
  fd->syncSend = sync;
  for (int i = 0; i < n; ++i) {
    fd->pts.push_back(point::NewPoint(prefix + std::to_string(i), point::KVs().Add("f", 1)));
  }
  return fd;
}

TEST(CompactorOptionsTest, SettingsAndDefaults) {
  struct OptCase {
    IOSettings io;
    int cpus;
    CompactorOptions want;
  };
  // No settings on 4 CPUs give 2 * 4 = 8 workers; set values pass through unchanged; negative ones
  // count as unset, and 0 CPUs still give 2 workers.
  const OptCase cases[] = {
      {{}, 4, {1, 8, 1000, absl::Seconds(10)}},
      {{5, 200, absl::Seconds(2), 3}, 4, {5, 3, 200, absl::Seconds(2)}},
      {{-1, -5, -absl::Seconds(1), -2}, 0, {1, 2, 1000, absl::Seconds(10)}},
  };
  for (const OptCase& c : cases) {
    CompactorOptions got = CompactorOptionsFor(c.io, c.cpus);
    EXPECT_EQ(got.queue_capacity, c.want.queue_capacity);
    EXPECT_EQ(got.workers, c.want.workers);
    EXPECT_EQ(got.max_cache_count, c.want.max_cache_count);
    EXPECT_EQ(got.flush_interval, c.want.flush_interval);
  }
}

TEST(CompactorTest, FlushesAtTheCountPerCategory) {
  RecordingFlush rec;
  // The interval of an hour keeps the timer out of the test, so a flush can come only from the
  // count or from Stop.
  Compactor c({.queue_capacity = 2, .workers = 2, .max_cache_count = 5,
               .flush_interval = absl::Hours(1)},
              rec.Func());
  ASSERT_TRUE(c.Write(Record(Category::kMetric, 3, "m")).ok());
  ASSERT_TRUE(c.Write(Record(Category::kLogging, 4, "l")).ok());
  ASSERT_TRUE(c.Write(Record(Category::kMetric, 3, "n")).ok());
  // Metrics reach 3 + 3 = 6, past the limit of 5. Two workers may append the two records in either
  // order, so only the number of names is checked.
  ASSERT_TRUE(rec.Await(6));
  {
    std::lock_guard lock(rec.mu);
    ASSERT_EQ(rec.calls.size(), 1u);  // logging holds 4 < 5
    EXPECT_EQ(rec.calls[0].cat, Category::kMetric);
    EXPECT_EQ(rec.calls[0].names.size(), 6u);
    EXPECT_FALSE(rec.calls[0].durable);
  }
  c.Stop();
  std::lock_guard lock(rec.mu);
  // Stop adds just the logging flush, since the metric cache is empty and an empty cache is not
  // flushed.
  ASSERT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(rec.calls[1].cat, Category::kLogging);
  EXPECT_EQ(rec.calls[1].names, (std::vector<std::string>{"l0", "l1", "l2", "l3"}));
}

TEST(CompactorTest, FlushesAtTheInterval) {
  RecordingFlush rec;
  // Two points are far below the limit of 1000, so only the interval can deliver them while the
  // test waits.
  Compactor c({.workers = 1, .max_cache_count = 1000, .flush_interval = absl::Milliseconds(50)},
              rec.Func());
  ASSERT_TRUE(c.Write(Record(Category::kTracing, 2, "t")).ok());
  EXPECT_TRUE(rec.Await(2));
  // Declared after `c`, so the lock is released before the compactor's destructor stops it and may
  // flush into `rec` again.
  std::lock_guard lock(rec.mu);
  EXPECT_EQ(rec.calls[0].cat, Category::kTracing);
}

TEST(CompactorTest, SyncRecordsAreFlushedBeforeWriteReturns) {
  RecordingFlush rec;
  Compactor c({.workers = 1, .max_cache_count = 1000, .flush_interval = absl::Hours(1)},
              rec.Func());
  ASSERT_TRUE(c.Write(Record(Category::kMetric, 2, "cached")).ok());
  // Each synchronous write is flushed before it returns, its points last;
  // once the worker has cached the queued record, the next one takes it along.
  bool took_cache = false;
  // The worker moves the queued record to the cache at its own pace, so the test keeps writing,
  // for up to 200 rounds with 5 ms between them. With no timer flush due, round i must leave
  // exactly i + 1 calls.
  for (int i = 0; i < 200 && !took_cache; ++i) {
    ASSERT_TRUE(c.Write(Record(Category::kMetric, 1, "sync", true)).ok());
    std::lock_guard lock(rec.mu);
    ASSERT_EQ(rec.calls.size(), static_cast<size_t>(i + 1));
    const std::vector<std::string>& names = rec.calls.back().names;
    EXPECT_EQ(names.back(), "sync0");
    EXPECT_TRUE(rec.calls.back().durable);
    // The flush that takes the cache along holds cached0, cached1, sync0: older points first.
    took_cache = names.size() == 3 && names[0] == "cached0" && names[1] == "cached1";
    if (!took_cache) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(took_cache);
  // An empty synchronous record flushes nothing; a flush error is Write's.
  const size_t calls = rec.calls.size();
  EXPECT_TRUE(c.Write(Record(Category::kMetric, 0, "", true)).ok());
  EXPECT_EQ(rec.calls.size(), calls);
  rec.fail = absl::UnavailableError("disk gone");
  EXPECT_EQ(c.Write(Record(Category::kMetric, 1, "x", true)).message(), "disk gone");
}

TEST(CompactorTest, StopDrainsQueuesAndCachesAndRefusesLaterWrites) {
  RecordingFlush rec;
  constexpr int kWriters = 4, kRecords = 50;
  // The queue of 1 makes writers wait for the workers and pushes the compactor to start more of
  // them. Records bring 3 points, so a cache goes out at 9, the first multiple of 3 that reaches
  // 7.
  Compactor c({.queue_capacity = 1, .workers = 3, .max_cache_count = 7,
               .flush_interval = absl::Hours(1)},
              rec.Func());
  std::vector<std::thread> writers;
  std::atomic<int> ok{0};
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kRecords; ++i) {
        // Each category gets 100 records. Flushes take 3 at a time, so at least one record per
        // category is left for Stop to deliver.
        Category cat = (i % 2) ? Category::kMetric : Category::kLogging;
        if (c.Write(Record(cat, 3, "w" + std::to_string(w))).ok()) ++ok;
      }
    });
  }
  for (auto& t : writers) t.join();
  c.Stop();
  EXPECT_EQ(ok.load(), kWriters * kRecords);
  // 4 writers with 50 records of 3 points make 600 points; a lost or a doubled point would change
  // the sum.
  EXPECT_EQ(rec.Points(), static_cast<size_t>(ok.load() * 3));
  EXPECT_EQ(c.Write(Record(Category::kMetric, 1, "late")).message(), "compactor stopped");
  // Stop closes the queues but keeps the lanes, so Reader still finds one; kUnknown never had a
  // lane.
  EXPECT_NE(c.Reader(Category::kMetric), nullptr);
  EXPECT_EQ(c.Reader(Category::kUnknown), nullptr);
}


// A flush the queue refuses keeps its points for the next flush, and inputs
// are refused with the same error until a flush succeeds again.
TEST(CompactorTest, RefusedFlushKeepsPointsAndRefusesInputsMeanwhile) {
  RecordingFlush rec;
  {
    std::lock_guard lock(rec.mu);
    rec.fail = absl::UnavailableError("disk full");
  }
  Compactor c({.workers = 1, .max_cache_count = 1000, .flush_interval = absl::Milliseconds(20)},
              rec.Func());
  // Accepted, as no flush has failed yet; the first tick, 20 ms after the start, is what meets the
  // refusal.
  ASSERT_TRUE(c.Write(Record(Category::kMetric, 2, "a")).ok());
  absl::Status refused;
  for (int i = 0; i < 500 && refused.ok(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Early rounds may still be accepted, and their points then wait in the cache behind a0 and
    // a1.
    refused = c.Write(Record(Category::kMetric, 1, "refused"));
  }
  EXPECT_EQ(refused.message(), "disk full");
  // A synchronous write meets the same refusal and loses nothing cached.
  EXPECT_EQ(c.Write(Record(Category::kMetric, 1, "s", true)).message(), "disk full");
  {
    std::lock_guard lock(rec.mu);
    rec.fail = absl::OkStatus();
    // Refused attempts were recorded as well; clearing them under the same lock that lifts the
    // failure leaves only successful flushes to look at.
    rec.calls.clear();
  }
  auto delivered = [&] {
    std::lock_guard lock(rec.mu);
    for (const auto& call : rec.calls) {
      // Checks just the front of the batch: a0 and a1 were put back before newer points, and what
      // follows them depends on timing.
      if (call.names.size() >= 2 && call.names[0] == "a0" && call.names[1] == "a1") return true;
    }
    return false;
  };
  for (int i = 0; i < 500 && !delivered(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(delivered());
  EXPECT_TRUE(c.Write(Record(Category::kMetric, 1, "b")).ok());
}

}  // namespace
}  // namespace qv::agent
