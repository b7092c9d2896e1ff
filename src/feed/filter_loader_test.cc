/*
 * Checks the loader through its visible effect, the points that the process-wide installed filter
 * lets pass. Kept is the probe: it builds fresh points on each call and returns the names that
 * survive. Puller plays the gateway on the loader's own thread, so results of a pull are polled
 * for with WaitFor, while those of Configure alone can be checked at once.
 */
#include "feed/filter_loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "absl/strings/str_join.h"
#include "feed/point_filter.h"
#include "feed/test_util.h"

namespace qv::feed {
namespace {

using point::Category;
using namespace qv::feed::fake;  // NOLINT

// The names of the metric points the installed filter keeps.
std::vector<std::string> Kept(std::vector<std::string> names) {
  std::vector<point::PointRef> pts;
  for (const auto& n : names) pts.push_back(Pt(n, point::KVs().Add("f", 1.0)));
  std::vector<std::string> kept;
  for (const auto& p : GetPointFilter()->FilterPts(Category::kMetric, std::move(pts))) {
    kept.emplace_back(p->Name());
  }
  return kept;
}

// A stand-in gateway pull: its reply is set by the test, its calls counted.
struct Puller {
  // Guards reply, which the test sets while the loader's thread may be reading it; calls is atomic
  // because the test reads it without the lock.
  std::mutex mu;
  absl::StatusOr<std::string> reply = std::string();
  std::atomic<int> calls{0};

  // The function holds this, so a Puller has to be declared before the loader that uses it.
  FilterLoader::PullFunc Func() {
    return [this](std::string_view query) -> absl::StatusOr<std::string> {
      EXPECT_EQ(query, FilterLoader::kPullQuery);
      std::lock_guard lock(mu);
      ++calls;
      return reply;
    };
  }
  void Set(absl::StatusOr<std::string> r) {
    std::lock_guard lock(mu);
    reply = std::move(r);
  }
};

// Polls for about ten seconds at least (2000 times 5 ms) before giving up, with one last check at
// the end.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Each condition used below drops one of these names, so the names left tell which conditions are
// in force: {"pulled", "kept"} means the local one alone.
const std::vector<std::string> kAll = {"local", "pulled", "kept"};

TEST(FilterLoader, LocalAndPulledConditionsMergeAndEachChangeReplacesThem) {
  base::Sem exit;
  Puller gw;
  gw.Set(R"({"filters":{"metric":["{ measurement = 'pulled' }"]}})");
  FilterLoader loader(exit);
  const FilterLoader::Texts local = {{"metric", {"{ measurement = 'local' }"}}};

  loader.Configure(local, gw.Func());
  ASSERT_TRUE(WaitFor([] { return Kept(kAll) == std::vector<std::string>{"kept"}; }))
      << absl::StrJoin(Kept(kAll), ",");

  struct Step {
    const char* what;
    absl::StatusOr<std::string> reply;
    std::vector<std::string> kept;
  };
  // The order matters: the first two steps rely on the conditions pulled before the loop, and the
  // third clears them.
  const Step steps[] = {
      {"a failed pull keeps what was pulled", absl::UnavailableError("down"), {"kept"}},
      {"a reply that is not JSON keeps it", std::string("<html>"), {"kept"}},
      {"an empty reply holds no conditions", std::string(), {"pulled", "kept"}},
      {"new conditions",
       std::string(R"({"filters":{"metric":["{ measurement = 'kept' }"]}})"),
       {"pulled"}},
  };
  for (const Step& s : steps) {
    gw.Set(s.reply);
    // Read before Configure, since the pull it triggers may be counted before Configure returns.
    const int calls = gw.calls;
    // A reconfiguration pulls at once.
    loader.Configure(local, gw.Func());
    // The first two steps expect the result already in force, so the check below would pass even
    // if no pull had been made.
    ASSERT_TRUE(WaitFor([&] { return gw.calls > calls; })) << s.what;
    EXPECT_TRUE(WaitFor([&] { return Kept(kAll) == s.kept; })) << s.what;
  }

  // Local conditions removed, no gateway: nothing is dropped any more.
  loader.Configure({}, nullptr);
  // No waiting is needed: with a null pull, Configure clears the pulled conditions and applies the
  // empty set before it returns.
  EXPECT_EQ(Kept(kAll), kAll);
  exit.Close();
}

// Writers filter while conditions change under them: a pass sees one whole
// set, and no set is freed under it (the sanitizers watch).
TEST(FilterLoader, ChangesUnderFilteringWritersFreeNothingTheyUse) {
  base::Sem exit;
  FilterLoader loader(exit);
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&] {
      while (!stop) {
        const std::vector<std::string> kept = Kept(kAll);
        // Even rounds below install the local condition and odd ones remove it, so these are the
        // two whole sets a pass can meet.
        const bool one_set = kept == kAll || kept == std::vector<std::string>{"pulled", "kept"};
        EXPECT_TRUE(one_set);
      }
    });
  }
  for (int i = 0; i < 500; ++i) {
    FilterLoader::Texts local;
    if (i % 2 == 0) local["metric"] = {"{ measurement = 'local' }"};
    loader.Configure(std::move(local), nullptr);
  }
  stop = true;
  for (auto& t : writers) t.join();
  exit.Close();
}

}  // namespace
}  // namespace qv::feed
