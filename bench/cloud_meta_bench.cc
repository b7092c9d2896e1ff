// Cloud instance metadata against loopback stand-ins: one whole record of
// each provider (every read a fresh connection, as the metadata client
// never keeps one), and a whole detection on a host where no metadata
// service answers (every address refuses). The figures are the cost of the
// cloud step per collection and the delay detection adds to the first one,
// without the network's own latency.
#include "base/logger.h"
#include "benchmark/benchmark.h"
#include "inputs/hostobject/cloud/detect.h"
#include "inputs/hostobject/cloud/testing_meta_host.h"

namespace qv::inputs::hostobject::cloud {
namespace {

const bool kQuietLog = [] {
  base::Option opt;
  opt.path = "/dev/null";
  opt.level = "error";
  return base::InitRoot(&opt).ok();
}();

const char* const kProviders[] = {"aliyun", "aws",        "azure",      "gcp",
                                  "hwcloud", "tencent", "volcengine", "aws"};

void BM_CloudRecord(benchmark::State& state) {
  const bool tokens = state.range(0) == 7;  // the last entry: aws with IMDSv2
  const std::string provider = kProviders[state.range(0)];
  testing::MetaHost host(provider);
  host.Server().KeepRecords(false);
  CloudSettings s = host.Settings();
  s.aws_imds_v2 = tokens;
  MetaClient client;
  for (auto _ : state) {
    absl::StatusOr<CloudRecord> r = SyncCloudInfo(provider, s, client);
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(provider + (tokens ? "+imdsv2" : ""));
  state.counters["requests/record"] =
      static_cast<double>(host.Server().RequestCount()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CloudRecord)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

void BM_DetectNoProvider(benchmark::State& state) {
  CloudSettings s = testing::NowhereSettings();
  MetaClient client;
  for (auto _ : state) {
    absl::StatusOr<std::string> p = SetCloudProvider(s, client);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_DetectNoProvider)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qv::inputs::hostobject::cloud
