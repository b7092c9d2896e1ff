#include "httpapi/worker_pool.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "base/sem.h"
#include "gtest/gtest.h"

namespace qv::httpapi {
namespace {

bool EventuallyTrue(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

// Threads come with waiting handlers, no more than the bound, and go once
// they have been idle; Join still runs what was posted.
TEST(WorkerPool, GrowsWithWaitingHandlersAndShrinksWhenIdle) {
  WorkerPool pool(3, absl::Milliseconds(20));
  EXPECT_EQ(pool.Threads(), 0u);
  base::Sem release;
  std::atomic<int> started = 0, finished = 0;
  for (int i = 0; i < 5; ++i) {
    pool.Post([&, owned = std::make_unique<int>(i)] {
      ++started;
      release.Wait();
      ++finished;
    });
  }
  ASSERT_TRUE(EventuallyTrue([&] { return started == 3; }));
  EXPECT_EQ(pool.Threads(), 3u);
  release.Close();
  ASSERT_TRUE(EventuallyTrue([&] { return finished == 5; }));
  ASSERT_TRUE(EventuallyTrue([&] { return pool.Threads() == 0; }));

  pool.Post([&] { ++finished; });
  pool.Join();
  EXPECT_EQ(finished, 6);
}

}  // namespace
}  // namespace qv::httpapi
