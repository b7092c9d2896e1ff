// Points per second from the gateway client's Write to a loopback gateway
// over keep-alive connections, with bodies waiting in the memory queue
// (range 0) or all going through the disk queue (range 1); and the two
// CPU-bound steps of every queued body on its own: encoding the points of
// the agent's write benchmark (bench/agent_write_e2e.sh) into a protobuf
// body, and compressing that body at the default gzip level.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/sem.h"
#include "benchmark/benchmark.h"
#include "gateway/body.h"
#include "gateway/halvern.h"
#include "gateway/writer.h"
#include "gateway/wal/halvern_wal.h"
#include "net/testing/stand_in_server.h"
#include "point/point.h"

namespace {

using namespace qv;

// Points are 1 ns apart and cycle through 16 hosts: point 17 has host h1 and usage 17.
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

// The points of bench/agent_write_e2e.sh's body.
std::vector<point::PointRef> WriteBenchPoints() {
  // The core tag differs on every point, so all 1000 tag sets are distinct although host and
  // region repeat.
  std::vector<point::PointRef> pts;
  for (int i = 0; i < 1000; ++i) {
    pts.push_back(point::NewPoint("cpu",
                                  point::KVs{}
                                      .AddTag("host", "h" + std::to_string(i % 50))
                                      .AddTag("region", "r" + std::to_string(i % 7))
                                      .AddTag("core", std::to_string(i))
                                      .Add("usage_user", i * 0.37)
                                      .Add("usage_system", i * 0.11)
                                      .Add("count", int64_t{i}),
                                  {point::WithTimestamp(1700000000000000000 + i)}));
  }
  return pts;
}

// Builds the bodies of `pts` as the write path does, handing each to `use`.
void BuildBodies(const std::vector<point::PointRef>& pts,
                 const std::function<void(gateway::Body&)>& use) {
  std::unique_ptr<gateway::Writer> w =
      gateway::GetWriter({gateway::WithCategory(point::Category::kMetric),
                          gateway::WithHTTPEncoding(point::Encoding::kProtobuf),
                          gateway::WithPoints(pts)});
  // The callback owns each body but only lends it to `use` before PutBody takes it back, so `use`
  // must copy whatever it wants to keep. Both captures refer to the caller's objects and hold only
  // until BuildBodies returns.
  w->Callback = [&use](gateway::Writer&, std::unique_ptr<gateway::Body> b) {
    use(*b);
    gateway::PutBody(std::move(b));
    return absl::OkStatus();
  };
  (void)w->BuildPointsBody();
  gateway::PutWriter(std::move(w));
}

// Times encoding together with getting and returning the writer; the points are made once, before
// the loop. `bytes` grows with every body of every iteration, so it is passed on below without
// multiplying by the iteration count.
void BM_BuildBody(benchmark::State& state) {
  const std::vector<point::PointRef> pts = WriteBenchPoints();
  int64_t bytes = 0;
  for (auto _ : state) {
    BuildBodies(pts, [&bytes](gateway::Body& b) { bytes += static_cast<int64_t>(b.Buf().size()); });
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_BuildBody);

void BM_GzipBody(benchmark::State& state) {
  std::string body;
  // Encoding happens once, outside the timed loop. The assignment copies the bytes, because the
  // body has gone back through PutBody by the time BuildBodies returns.
  BuildBodies(WriteBenchPoints(), [&body](gateway::Body& b) { body = b.Buf(); });
  size_t zipped = 0;
  for (auto _ : state) {
    std::unique_ptr<gateway::GzipWriter> z = gateway::GetZipper();
    absl::StatusOr<std::string_view> out = z->Zip(body);
    // The result is a view, so its size is read before the zipper is handed back. A failed Zip
    // leaves 0, and the counter below shows the last iteration's value.
    zipped = out.ok() ? out->size() : 0;
    gateway::PutZipper(std::move(z));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["gzip_bytes"] = static_cast<double>(zipped);
}
BENCHMARK(BM_GzipBody);

// Writes one batch at a time and waits for the gateway to see it, so the rate covers the whole way
// from Write to arrival, not just queueing.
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
    // The inner block makes the queue's destructor run before its directory is removed; `stop` and
    // `srv` are declared earlier and so outlive it. Since each iteration waits for an arrival,
    // time the workers spend asleep counts in the result, hence the 1 ms waits.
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
      // `srv` is new for each call of this function, so its request count and `sent` both start
      // from zero: after the third write the loop below holds until the third request has come in.
      ++sent;
      while (srv.RequestCount() < sent) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
    // Signals the workers to stop before `wal` is destroyed at the end of this block.
    stop.Close();
  }
  std::filesystem::remove_all(dir);
}
// Real time is needed because this thread mostly sleeps while others send; its CPU time alone
// would make the rate far too high.
BENCHMARK(BM_WriteToGateway)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
