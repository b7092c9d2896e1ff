// How long a stored body waits before it reaches the gateway under a steady
// stream: bodies written at 1, 10 and 100 a second through the disk queue
// (stored before the write returns, as the agent's write routes do, with the
// agent's 200 ms wake-up), to a loopback gateway that answers at once. The
// counters p50_ms and p99_ms are the delays from a write's return to the
// body's arrival, as seen by a poll of the gateway every millisecond.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "absl/time/clock.h"
#include "base/sem.h"
#include "benchmark/benchmark.h"
#include "gateway/halvern.h"
#include "gateway/wal/halvern_wal.h"
#include "net/testing/stand_in_server.h"
#include "point/decoder.h"
#include "point/point.h"
#include "web/decompress.h"

namespace {

using namespace qv;

// The body's number rides in every point's time.
std::vector<point::PointRef> Batch(int64_t body) {
  std::vector<point::PointRef> pts;
  for (int i = 0; i < 100; ++i) {
    pts.push_back(point::NewPoint(
        "cpu", point::KVs{}.AddTag("host", "h" + std::to_string(i % 16)).Add("usage", int64_t{i}),
        {point::WithTimestamp(body)}));
  }
  return pts;
}

// The body number of an uploaded gzip'd protobuf body; -1 when it is none.
int64_t BodyOf(const std::string& upload) {
  absl::StatusOr<std::string> raw = web::UnGZip(upload);
  if (!raw.ok()) return -1;
  std::vector<point::PointRef> pts;
  auto dec = point::GetDecoder({point::WithDecEncoding(point::Encoding::kProtobuf)});
  const bool ok = dec->Decode(*raw, &pts).ok();
  point::PutDecoder(std::move(dec));
  return ok && !pts.empty() ? pts[0]->UnixNano() : -1;
}

// Stamps each request with the time a poll first saw it.
class ArrivalClock {
 public:
  explicit ArrivalClock(const net::testing::StandInServer& srv)
      : srv_(srv), poller_([this](std::stop_token st) { Run(st); }) {}
  std::map<int64_t, absl::Time> Arrivals() {
    std::lock_guard lock(mu_);
    return arrived_;
  }

 private:
  void Run(std::stop_token st) {
    size_t next = 0;
    while (!st.stop_requested()) {
      const absl::Time now = absl::Now();
      for (const auto& r : srv_.RequestsFrom(next)) {
        ++next;
        const int64_t body = BodyOf(r.body);
        std::lock_guard lock(mu_);
        arrived_.emplace(body, now);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  const net::testing::StandInServer& srv_;
  std::mutex mu_;
  std::map<int64_t, absl::Time> arrived_;
  std::jthread poller_;
};

void BM_StoredBodyDelay(benchmark::State& state) {
  const int64_t per_second = state.range(0);
  net::testing::StandInServer srv;
  char tmpl[] = "/tmp/qv_wal_delay_bench_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  base::Sem stop;
  auto hv = gateway::NewDefaultHalvern({gateway::WithURLs({srv.URL() + "?token=tkn_bench"})});
  hv->WAL.Path = dir;
  hv->WAL.MemCap = -1;
  if (!hv->Init().ok()) {
    state.SkipWithError("Init failed");
    return;
  }
  std::vector<double> delays_ms;
  {
    gateway::HalvernWAL wal(*hv, {.stop = &stop, .disk_wakeup = absl::Milliseconds(200)});
    if (!wal.StartFlushWorkers().ok()) {
      state.SkipWithError("StartFlushWorkers failed");
      return;
    }
    ArrivalClock clock(srv);
    std::map<int64_t, absl::Time> written;
    const absl::Duration pace = absl::Seconds(1) / per_second;
    absl::Time next = absl::Now();
    int64_t body = 1;
    for (auto _ : state) {
      std::this_thread::sleep_for(absl::ToChronoNanoseconds(next - absl::Now()));
      next += pace;
      absl::Status s = wal.Write({gateway::WithCategory(point::Category::kMetric),
                                  gateway::WithPoints(Batch(body)), gateway::WithDurable(true)});
      if (!s.ok()) {
        state.SkipWithError("write failed");
        break;
      }
      written[body++] = absl::Now();
    }
    const absl::Time deadline = absl::Now() + absl::Seconds(60);
    std::map<int64_t, absl::Time> arrived = clock.Arrivals();
    while (arrived.size() < written.size() && absl::Now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      arrived = clock.Arrivals();
    }
    for (const auto& [b, at] : written) {
      auto it = arrived.find(b);
      if (it == arrived.end()) {
        state.SkipWithError("a body did not arrive");
        break;
      }
      delays_ms.push_back(absl::ToDoubleMilliseconds(it->second - at));
    }
    stop.Close();
  }
  std::filesystem::remove_all(dir);
  if (delays_ms.empty()) return;
  std::sort(delays_ms.begin(), delays_ms.end());
  auto at = [&](double q) { return delays_ms[static_cast<size_t>(q * (delays_ms.size() - 1))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
}
// About 30, 20 and 10 seconds of writing.
BENCHMARK(BM_StoredBodyDelay)->Arg(1)->Iterations(30)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StoredBodyDelay)->Arg(10)->Iterations(200)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StoredBodyDelay)->Arg(100)->Iterations(1000)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
