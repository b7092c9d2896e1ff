#include <filesystem>
#include <set>
#include <thread>

#include "gateway/wal/halvern_wal.h"
#include "gateway/wal/wal_client_fixture.h"
#include "gateway/wal/wal_test_util.h"
#include "metrics/test_gather.h"

namespace qv::gateway {
namespace {

using point::Category;
using testing::Eventually;
using testing::UploadedPoints;
using testing::WALClient;

const std::string kPath = "/v1/write/metric";

std::string URLOf(const net::testing::StandInServer& s) { return s.URL() + "?token=tkn_abc"; }

std::vector<std::string> LineProtos(const std::vector<point::PointRef>& pts) {
  std::vector<std::string> out;
  for (const auto& p : pts) out.push_back(p->LineProto());
  return out;
}

bool IsRetry(const net::testing::RecordedRequest& r) {
  return net::HeaderValue(r.headers, "X-Fail-Cache-Retry") == std::optional<std::string_view>("1");
}

size_t RetriesOf(const net::testing::StandInServer& s) {
  size_t n = 0;
  for (const auto& r : s.Requests()) n += IsRetry(r);
  return n;
}

TEST(Flush, WriteArrivesAsOneGzipBody) {
  net::testing::StandInServer srv;
  base::TestTempDir dir;
  WALClient c(dir.path(), {URLOf(srv)});
  ASSERT_TRUE(c.wal().StartFlushWorkers().ok());
  std::vector<point::PointRef> pts = testing::MetricPoints(3);
  ASSERT_TRUE(c.wal().Write({WithCategory(Category::kMetric), WithPoints(pts)}).ok());
  ASSERT_TRUE(Eventually([&] { return srv.RequestCount() == 1; }));
  auto r = srv.Requests()[0];
  EXPECT_EQ(r.path, kPath);
  EXPECT_EQ(net::HeaderValue(r.headers, "Content-Encoding"), std::optional<std::string_view>("gzip"));
  EXPECT_EQ(UploadedPoints(r.body), LineProtos(pts));
}

TEST(Flush, DirectSendIsCompressedWhenFlaggedGzip) {
  net::testing::StandInServer srv;
  base::TestTempDir dir;
  WALClient c(dir.path(), {URLOf(srv)});
  std::vector<point::PointRef> pts = testing::MetricPoints(2);
  ASSERT_TRUE(
      c.wal().Write({WithCategory(Category::kMetric), WithPoints(pts), WithNoWAL(true)}).ok());
  ASSERT_EQ(srv.RequestCount(), 1u);
  EXPECT_EQ(UploadedPoints(srv.Requests()[0].body), LineProtos(pts));
}

TEST(Flush, StartRefusesBadIntervalAndSecondStart) {
  net::testing::StandInServer srv;
  base::TestTempDir dir;
  WALClient bad(dir.At("bad"), {URLOf(srv)});
  bad.hv().WAL.FailCacheCleanInterval = absl::ZeroDuration();
  EXPECT_FALSE(bad.wal().StartFlushWorkers().ok());
  WALClient twice(dir.At("twice"), {URLOf(srv)});
  ASSERT_TRUE(twice.wal().StartFlushWorkers().ok());
  EXPECT_FALSE(twice.wal().StartFlushWorkers().ok());
}

TEST(Flush, DiskQueueBodiesArriveToo) {
  net::testing::StandInServer srv;
  base::TestTempDir dir;
  WALClient c(dir.path(), {URLOf(srv)}, [](Halvern& hv) { hv.WAL.MemCap = -1; });
  ASSERT_TRUE(c.wal().StartFlushWorkers().ok());
  std::vector<point::PointRef> pts = testing::MetricPoints(2);
  ASSERT_TRUE(c.wal().Write({WithCategory(Category::kMetric), WithPoints(pts)}).ok());
  ASSERT_TRUE(Eventually([&] { return srv.RequestCount() == 1; }));
  EXPECT_EQ(UploadedPoints(srv.Requests()[0].body), LineProtos(pts));
}

TEST(Flush, DynamicURLFromMemoryAndDisk) {
  for (int64_t mem_cap : {0, -1}) {
    net::testing::StandInServer srv;
    base::TestTempDir dir;
    WALClient c(dir.path(), {URLOf(srv)}, [mem_cap](Halvern& hv) { hv.WAL.MemCap = mem_cap; });
    ASSERT_TRUE(c.wal().StartFlushWorkers().ok());
    std::vector<point::PointRef> pts = testing::MetricPoints(1);
    ASSERT_TRUE(c.wal()
                    .Write({WithCategory(Category::kExecutionLog), WithPoints(pts),
                            WithDynamicURL(srv.URL() + "/v1/write/elog?token=tkn_abc")})
                    .ok());
    ASSERT_TRUE(Eventually([&] { return srv.RequestCount() == 1; })) << mem_cap;
    EXPECT_EQ(srv.Requests()[0].path, "/v1/write/elog") << mem_cap;
  }
}

TEST(Flush, WorkerCountsPerCategory) {
  net::testing::StandInServer srv;
  base::TestTempDir dir;
  WALClient c(dir.path(), {URLOf(srv)}, [](Halvern& hv) { hv.WAL.Workers = 4; });
  ASSERT_TRUE(c.wal().StartFlushWorkers().ok());
  for (Category cat : point::AllCategories()) {
    int want = 1;
    if (cat == Category::kDialTesting) want = 0;
    if (cat == Category::kMetric || cat == Category::kNetwork || cat == Category::kLogging ||
        cat == Category::kTracing || cat == Category::kRUM) {
      want = 4;
    }
    EXPECT_EQ(c.wal().WorkerCount(cat), want) << point::String(cat);
  }
  c.Stop();  // returns only once every worker has left and the queues closed
}

// An old body is still sent while the gateway takes bodies; it is given up,
// not kept in the fail cache, only when its send fails.
TEST(Flush, ExpiredBodyIsDroppedOnlyWhenTheGatewayRefusesIt) {
  struct Case {
    int status;
    double want_dropped;
  } cases[] = {{200, 0}, {503, 1}};
  for (const Case& k : cases) {
    net::testing::StandInServer srv;
    srv.SetDefaultReply({.status = k.status});
    base::TestTempDir dir;
    WALClient c(dir.path(), {URLOf(srv)});
    auto dropped = [] {
      return metrics::MetricValue("quorvel_io_flush_drop_pkg_total", {"metric"});
    };
    const double d0 = dropped();
    c.Advance(absl::Hours(13));
    ASSERT_TRUE(c.wal().StartFlushWorkers().ok());
    std::vector<point::PointRef> pts = testing::MetricPoints(1);
    ASSERT_TRUE(c.wal().Write({WithCategory(Category::kMetric), WithPoints(pts)}).ok());
    ASSERT_TRUE(Eventually([&] { return srv.RequestCount() >= 1; })) << k.status;
    ASSERT_TRUE(Eventually([&] { return dropped() - d0 == k.want_dropped; })) << k.status;
    c.Advance(absl::Minutes(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.Stop();
    EXPECT_EQ(RetriesOf(srv), 0u) << k.status << ": nothing went to the fail cache";
    EXPECT_EQ(dropped() - d0, k.want_dropped) << k.status;
  }
}

TEST(Flush, Answer4xxDropsWithoutFailCache) {
  net::testing::StandInServer srv;
  srv.Script(kPath, {{.status = 400}});
  base::TestTempDir dir;
  WALClient c(dir.path(), {URLOf(srv)});
  auto dropped = [] {
    return metrics::MetricValue("quorvel_io_halvern_http_drop_point_total",
                                {"metric", "write point 4xx"});
  };
  const double d0 = dropped();
  ASSERT_TRUE(c.wal().StartFlushWorkers().ok());
  std::vector<point::PointRef> pts = testing::MetricPoints(3);
  ASSERT_TRUE(c.wal().Write({WithCategory(Category::kMetric), WithPoints(pts)}).ok());
  ASSERT_TRUE(Eventually([&] { return dropped() - d0 == 3; }));
  c.Advance(absl::Minutes(1));
  c.Stop();
  EXPECT_EQ(srv.RequestCount(), 1u);
}

TEST(Flush, SecondEndpointFailingGoesThroughFailCache) {
  net::testing::StandInServer first, second;
  second.Script(kPath, {{.status = 503}, {.status = 200}});
  base::TestTempDir dir;
  WALClient c(dir.path(), {URLOf(first), URLOf(second)});
  ASSERT_TRUE(c.wal().StartFlushWorkers().ok());
  std::vector<point::PointRef> pts = testing::MetricPoints(3);
  ASSERT_TRUE(c.wal().Write({WithCategory(Category::kMetric), WithPoints(pts)}).ok());
  ASSERT_TRUE(Eventually([&] { return first.RequestCount() == 1 && second.RequestCount() == 1; }));
  ASSERT_TRUE(Eventually([&] {
    c.Advance(absl::Seconds(31));
    return RetriesOf(first) == 1 && RetriesOf(second) == 1;
  }));
  for (const auto* s : {&first, &second}) {
    auto reqs = s->Requests();
    ASSERT_TRUE(IsRetry(reqs.back()));
    // Stored compressed, sent once more as it was stored.
    EXPECT_EQ(UploadedPoints(reqs.back().body), LineProtos(pts));
  }
}

// Bodies written while the gateway answers 503 wait in the fail cache on
// disk, survive a restart of the client, and all arrive once it answers 200.
TEST(Flush, NoLossAcrossOutageAndRestart) {
  net::testing::StandInServer srv;
  srv.Script(kPath, {{.status = 503}});
  base::TestTempDir dir;
  std::vector<std::string> want;
  constexpr int kBodies = 5;
  {
    WALClient c(dir.path(), {URLOf(srv)}, [](Halvern& hv) { hv.WAL.MemCap = -1; });
    ASSERT_TRUE(c.wal().StartFlushWorkers().ok());
    for (int i = 0; i < kBodies; ++i) {
      std::vector<point::PointRef> pts = testing::MetricPoints(2, "b" + std::to_string(i) + "-");
      for (const auto& lp : LineProtos(pts)) want.push_back(lp);
      ASSERT_TRUE(c.wal().Write({WithCategory(Category::kMetric), WithPoints(pts)}).ok());
    }
    ASSERT_TRUE(Eventually([&] { return srv.RequestCount() >= kBodies; }));
    // Retries during the outage fail too and leave the records in place.
    c.Advance(absl::Seconds(31));
    ASSERT_TRUE(Eventually([&] { return RetriesOf(srv) >= 1; }));
  }
  srv.Script(kPath, {{.status = 200}});
  const size_t before = srv.RequestCount();
  WALClient again(dir.path(), {URLOf(srv)});
  ASSERT_TRUE(again.wal().StartFlushWorkers().ok());
  // At-least-once: a body can arrive twice, so wait until every point has
  // arrived, not until as many points as were written have.
  std::multiset<std::string> got;
  auto all_arrived = [&] {
    for (const auto& lp : want) {
      if (got.count(lp) == 0) return false;
    }
    return true;
  };
  EXPECT_TRUE(Eventually([&] {
    again.Advance(absl::Seconds(31));
    got.clear();
    auto reqs = srv.Requests();
    for (size_t i = before; i < reqs.size(); ++i) {
      for (auto& lp : UploadedPoints(reqs[i].body)) got.insert(lp);
    }
    return all_arrived();
  }));
  for (const auto& lp : want) EXPECT_GE(got.count(lp), 1u) << lp;
}

}  // namespace
}  // namespace qv::gateway

namespace qv::gateway {
namespace {

// After an outage the fail cache drains at the gateway's pace: one clock tick
// starts the retries, and they go on without waiting for the next tick.
TEST(Flush, BacklogDrainsWithoutWaitingForTicks) {
  net::testing::StandInServer srv;
  srv.SetDefaultReply({.status = 503});
  base::TestTempDir dir;
  WALClient c(dir.path(), {URLOf(srv)}, [](Halvern& hv) { hv.WAL.MemCap = -1; });
  ASSERT_TRUE(c.wal().StartFlushWorkers().ok());
  constexpr int kBodies = 20;
  for (int i = 0; i < kBodies; ++i) {
    ASSERT_TRUE(c.wal()
                    .Write({WithCategory(Category::kMetric),
                            WithPoints(testing::MetricPoints(1, "b" + std::to_string(i) + "-"))})
                    .ok());
  }
  ASSERT_TRUE(Eventually([&] { return srv.RequestCount() >= kBodies; }));
  // While retries fail, one per worker and tick.
  c.Advance(absl::Seconds(31));
  ASSERT_TRUE(Eventually([&] { return RetriesOf(srv) >= 1; }));
  size_t failed = 0;
  auto settled = [&] {
    failed = RetriesOf(srv);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return RetriesOf(srv) == failed;
  };
  ASSERT_TRUE(Eventually(settled)) << "no retry between ticks while they fail";

  srv.SetDefaultReply({.status = 200});
  c.Advance(absl::Seconds(31));
  EXPECT_TRUE(Eventually([&] { return RetriesOf(srv) >= failed + kBodies; })) << RetriesOf(srv);
}

uint64_t FailCacheReads(const std::string& path) {
  auto m = metrics::FindMetric("diskcache_get_latency", {path});
  return m ? m->summary().sample_count() : 0;
}

void FourDiskWorkers(Halvern& hv) {
  hv.WAL.MemCap = -1;
  hv.WAL.Workers = 4;
}

// Once the fail cache is drained the workers are idle again: finding it
// empty ends the drain, and the next retry waits for its tick.
TEST(Flush, DrainedFailCacheLeavesWorkersIdle) {
  net::testing::StandInServer srv;
  srv.SetDefaultReply({.status = 503});
  base::TestTempDir dir;
  WALClient c(dir.path(), {URLOf(srv)}, FourDiskWorkers, absl::Seconds(1));
  ASSERT_TRUE(c.wal().StartFlushWorkers().ok());
  constexpr int kBodies = 3;
  for (int i = 0; i < kBodies; ++i) {
    ASSERT_TRUE(
        c.wal().Write({WithCategory(Category::kMetric), WithPoints(testing::MetricPoints(1))}).ok());
  }
  ASSERT_TRUE(Eventually([&] { return srv.RequestCount() >= kBodies; }));
  srv.SetDefaultReply({.status = 200});
  c.Advance(absl::Seconds(31));
  ASSERT_TRUE(Eventually([&] { return RetriesOf(srv) >= kBodies; }));
  // Past the tick that was due when the drain began.
  c.Advance(absl::Seconds(31));
  const size_t requests = srv.RequestCount();
  const uint64_t reads = FailCacheReads(dir.At("fc"));
  EXPECT_LT(testing::CPUShareOver(absl::Seconds(2)), 0.05);
  // One look by each worker on that tick, then none until the next one.
  uint64_t workers = 0;
  for (const auto& [cat, q] : c.wal().Queues().walq) workers += c.wal().WorkerCount(cat);
  EXPECT_LE(FailCacheReads(dir.At("fc")) - reads, workers);
  EXPECT_EQ(srv.RequestCount(), requests);
}

// A disk queue that keeps failing makes its workers wait, not spin. The
// failure: the write file is swapped for a directory, which the next
// rotation turns into a data file that can be neither read nor removed.
TEST(Flush, LastingDiskErrorDoesNotSpin) {
  net::testing::StandInServer srv;
  base::TestTempDir dir;
  WALClient c(dir.path(), {URLOf(srv)}, FourDiskWorkers, absl::Seconds(1));
  ASSERT_TRUE(c.wal().StartFlushWorkers().ok());
  const std::string write_file = dir.At("metric/data");
  ASSERT_TRUE(std::filesystem::remove(write_file));
  ASSERT_TRUE(std::filesystem::create_directory(write_file));
  ASSERT_TRUE(
      c.wal().Write({WithCategory(Category::kMetric), WithPoints(testing::MetricPoints(1))}).ok());
  auto failing = [&] {
    for (const auto& e : std::filesystem::directory_iterator(dir.At("metric"))) {
      if (e.is_directory() && e.path().filename() != "data") return true;
    }
    return false;
  };
  ASSERT_TRUE(Eventually(failing));
  EXPECT_LT(testing::CPUShareOver(absl::Seconds(2)), 0.05);
}

uint64_t FlushesLabelled(const std::string& gzip, const std::string& queue) {
  auto m = metrics::FindMetric("quorvel_io_halvern_wal_flush", {"M", gzip, queue});
  return m ? m->summary().sample_count() : 0;
}

// A worker waiting on an empty queue takes a body as soon as it is queued,
// from memory or disk, not after its pause. The body was compressed when it
// was queued: it goes out as it is, and its flush counts as compressed.
TEST(Flush, IdleWorkerTakesAQueuedBodyAtOnce) {
  for (const auto& [mem_cap, queue] : {std::pair<int64_t, std::string>{0, "M"}, {-1, "D"}}) {
    net::testing::StandInServer srv;
    base::TestTempDir dir;
    WALClient c(dir.path(), {URLOf(srv)}, [mem_cap](Halvern& hv) { hv.WAL.MemCap = mem_cap; },
                absl::Hours(1));
    ASSERT_TRUE(c.wal().StartFlushWorkers().ok());
    // Long enough for the worker to find the queue empty and wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint64_t zipped_before = FlushesLabelled("T", queue);
    const uint64_t plain_before = FlushesLabelled("F", queue);
    std::vector<point::PointRef> pts = testing::MetricPoints(2);
    ASSERT_TRUE(c.wal().Write({WithCategory(Category::kMetric), WithPoints(pts)}).ok());
    ASSERT_TRUE(Eventually([&] { return srv.RequestCount() == 1; })) << queue;
    const net::testing::RecordedRequest r = srv.Requests()[0];
    EXPECT_EQ(net::HeaderValue(r.headers, "Content-Encoding"),
              std::optional<std::string_view>("gzip"));
    EXPECT_EQ(UploadedPoints(r.body), LineProtos(pts)) << queue;
    EXPECT_TRUE(Eventually([&] { return FlushesLabelled("T", queue) == zipped_before + 1; }))
        << queue;
    EXPECT_EQ(FlushesLabelled("F", queue), plain_before) << queue;
  }
}

// Disk-backed bodies are sent outside the disk cache's locks: a category's
// workers wait on a slow gateway side by side.
TEST(Flush, WorkersSendDiskBodiesAtOnce) {
  net::testing::StandInServer srv;
  srv.SetDefaultReply({.delay = absl::Seconds(5)});
  base::TestTempDir dir;
  constexpr int kWorkers = 4;
  WALClient c(dir.path(), {URLOf(srv)}, [](Halvern& hv) {
    hv.WAL.MemCap = -1;
    hv.WAL.Workers = kWorkers;
  });
  ASSERT_TRUE(c.wal().StartFlushWorkers().ok());
  for (int i = 0; i < kWorkers; ++i) {
    ASSERT_TRUE(c.wal()
                    .Write({WithCategory(Category::kMetric),
                            WithPoints(testing::MetricPoints(1, "b" + std::to_string(i) + "-"))})
                    .ok());
  }
  // One at a time, the last would come after three delays, beyond the poll.
  EXPECT_TRUE(Eventually([&] { return srv.RequestCount() == kWorkers; })) << srv.RequestCount();
}

}  // namespace
}  // namespace qv::gateway

namespace qv::gateway {
namespace {

double AliveWorkers(Category cat) {
  return metrics::MetricValue("quorvel_taskgroup_alive",
                              {"hv-flusher/" + std::string(point::Alias(cat))});
}

// A category's workers start with its first body, and at the start when its
// queue holds bodies of an earlier run; categories without data run none.
TEST(Flush, WorkersStartWithTheirCategorysFirstBody) {
  net::testing::StandInServer srv;
  base::TestTempDir dir;
  {
    WALClient c(dir.path(), {URLOf(srv)}, [](Halvern& hv) { hv.WAL.MemCap = -1; });
    ASSERT_TRUE(c.wal().StartFlushWorkers().ok());
    EXPECT_EQ(AliveWorkers(Category::kLogging), 0);
    ASSERT_TRUE(c.wal()
                    .Write({WithCategory(Category::kLogging), WithPoints(testing::MetricPoints(1))})
                    .ok());
    ASSERT_TRUE(Eventually([&] { return srv.RequestCount() == 1; }));
    EXPECT_EQ(srv.Requests()[0].path, "/v1/write/logging");
    EXPECT_EQ(AliveWorkers(Category::kLogging), c.wal().WorkerCount(Category::kLogging));
    EXPECT_EQ(AliveWorkers(Category::kMetric), 0);
    // Stored without a write, so no worker starts for it in this run.
    ASSERT_TRUE(c.wal()
                    .Queues()
                    .walq.at(Category::kMetric)
                    ->PutOnDisk(testing::MakeBody("left,from=earlier f=1i 1"))
                    .ok());
  }
  EXPECT_EQ(srv.RequestCount(), 1u);
  WALClient again(dir.path(), {URLOf(srv)});
  ASSERT_TRUE(again.wal().StartFlushWorkers().ok());
  ASSERT_TRUE(Eventually([&] { return srv.RequestCount() == 2; }));
  EXPECT_EQ(srv.Requests()[1].path, kPath);
  EXPECT_EQ(AliveWorkers(Category::kLogging), 0);
}

}  // namespace
}  // namespace qv::gateway
