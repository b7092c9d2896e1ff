// Network probes of the dial tests on loopback: one ICMP echo exchange
// (socket, request, reply, close), one route trace that ends at the first
// hop, and encoding the routes of a long trace. The socket probes need raw
// sockets (root) or datagram ICMP sockets allowed for the caller's group.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "dialtest/icmp_ping.h"
#include "dialtest/trace_route.h"
#include "dialtest/traceroute.h"

namespace qv::dialtest {
namespace {

void BM_EchoLoopback(benchmark::State& state) {
  for (auto _ : state) {
    absl::StatusOr<absl::Duration> rtt = doPing(absl::Seconds(1), "127.0.0.1", SystemResolve);
    if (!rtt.ok() || *rtt == absl::ZeroDuration()) {
      state.SkipWithError("no echo reply on loopback (raw sockets need root)");
      break;
    }
  }
}
BENCHMARK(BM_EchoLoopback);

void BM_TraceLoopback(benchmark::State& state) {
  for (auto _ : state) {
    absl::StatusOr<std::vector<Route>> r = TracerouteIP("127.0.0.1", TracerouteOption{30, 2, "1s"});
    if (!r.ok()) {
      state.SkipWithError("trace failed (raw sockets need root)");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TraceLoopback);

void BM_EncodeRoutes30x3(benchmark::State& state) {
  std::vector<Route> routes;
  for (int hop = 0; hop < 30; ++hop) {
    routes.push_back(BuildRoute({{"10.0.0." + std::to_string(hop), 1234.0 + hop},
                                 {"*", 0},
                                 {"10.0.0." + std::to_string(hop), 987.0 + hop}}));
  }
  for (auto _ : state) benchmark::DoNotOptimize(EncodeRoutes(routes));
}
BENCHMARK(BM_EncodeRoutes30x3);

}  // namespace
}  // namespace qv::dialtest
