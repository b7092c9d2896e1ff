// Points per second from the gateway client's Write to a loopback gateway
// over keep-alive connections, with bodies waiting in the memory queue
// (range 0) or all going through the disk queue (range 1).
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/sem.h"
#include "benchmark/benchmark.h"
#include "gateway/halvern.h"
#include "gateway/wal/halvern_wal.h"
#include "net/testing/stand_in_server.h"
#include "point/point.h"

namespace {

using namespace qv;

std::vector<point::PointRef> Batch(int n) {
  std::vector<point::PointRef> pts;
  for (int i = 0; i < n; ++i) {
    pts.push_back(point::NewPoint(
        "cpu",
        point::KVs{}.AddTag("host", "h" + std::to_string(i % 16)).Add("usage", int64_t{i}),
        {point::WithTimestamp(1700000000000000000 + i)}));
  }
  return pts;
}

void BM_WriteToGateway(benchmark::State& state) {
  const bool disk = state.range(0) == 1;
  net::testing::StandInServer srv;
  srv.KeepRecords(false);
  char tmpl[] = "/tmp/qv_wal_bench_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  base::Sem stop;
  auto hv = gateway::NewDefaultHalvern({gateway::WithURLs({srv.URL() + "?token=tkn_bench"})});
  hv->WAL.Path = dir;
  hv->WAL.MemCap = disk ? -1 : 0;
  if (!hv->Init().ok()) {
    state.SkipWithError("Init failed");
    return;
  }
  {
    gateway::HalvernWAL wal(*hv, {.stop = &stop,
                                  .disk_wakeup = absl::Milliseconds(1),
                                  .idle_wait = absl::Milliseconds(1)});
    if (!wal.StartFlushWorkers().ok()) {
      state.SkipWithError("StartFlushWorkers failed");
      return;
    }
    const std::vector<point::PointRef> pts = Batch(1000);
    size_t sent = 0;
    for (auto _ : state) {
      (void)wal.Write({gateway::WithCategory(point::Category::kMetric), gateway::WithPoints(pts)});
      ++sent;
      while (srv.RequestCount() < sent) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
    stop.Close();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriteToGateway)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
