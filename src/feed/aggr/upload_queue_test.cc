#include "feed/aggr/upload_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

namespace qv::feed::aggr {
namespace {

// One sender held in its first job until `release` is set: what is pushed
// meanwhile stays queued.
struct HeldQueue {
  explicit HeldQueue(size_t max_jobs, int64_t max_bytes) : q(1, max_jobs, max_bytes) {
    std::promise<void> started;
    EXPECT_TRUE(q.Push({.run = [this, &started] {
      started.set_value();
      release.get_future().wait();
    }}));
    started.get_future().wait();
  }
  ~HeldQueue() { Release(); }
  void Release() {
    if (!released.exchange(true)) release.set_value();
  }
  std::promise<void> release;
  std::atomic<bool> released{false};
  UploadQueue q;
};

TEST(UploadQueue, RefusesPastItsBoundsWithoutWaiting) {
  struct Case {
    const char* name;
    size_t max_jobs;
    int64_t max_bytes;
    int64_t job_bytes;
    int taken;
  };
  for (const Case& c : {Case{"jobs", 3, 1 << 20, 10, 3}, Case{"bytes", 100, 25, 10, 2}}) {
    SCOPED_TRACE(c.name);
    std::atomic<int> ran{0};
    {
      HeldQueue held(c.max_jobs, c.max_bytes);
      int taken = 0;
      for (int i = 0; i < 5; ++i) {
        taken += held.q.Push({.run = [&] { ++ran; }, .bytes = c.job_bytes});
      }
      EXPECT_EQ(taken, c.taken);
      held.Release();
      held.q.Drain();
      EXPECT_EQ(ran.load(), c.taken);
      // Taken jobs gave their room back.
      EXPECT_TRUE(held.q.Push({.run = [&] { ++ran; }, .bytes = c.job_bytes}));
      held.q.Drain();
    }
    EXPECT_EQ(ran.load(), c.taken + 1);
  }
}

TEST(UploadQueue, DestructionDropsWhatIsStillQueued) {
  std::atomic<int> ran{0}, dropped{0};
  auto held = std::make_unique<HeldQueue>(10, 1 << 20);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(held->q.Push({.run = [&] { ++ran; }, .dropped = [&] { ++dropped; }}));
  }
  // Each queued job either runs before the queue ends or is dropped.
  held->Release();
  held.reset();
  EXPECT_EQ(ran.load() + dropped.load(), 4);
}

}  // namespace
}  // namespace qv::feed::aggr
