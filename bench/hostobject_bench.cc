// One host-object message on this machine: every reader of the live host
// (proc and sys files, interfaces, mounted file systems with their usage),
// the collector statistics of a gathered registry and the JSON encoding.
// The figure is milliseconds per message; at a 5-second interval one core
// spends (ms per message / 5000) of its time on it.
#include "benchmark/benchmark.h"
#include "base/logger.h"
#include "feed/stats.h"
#include "inputs/hostobject/collector.h"

namespace qv::inputs::hostobject {
namespace {

// Log lines are not the message's work: the root logger discards them.
const bool kQuietLog = [] {
  base::Option opt;
  opt.path = "/dev/null";
  opt.level = "info";
  return base::InitRoot(&opt).ok();
}();

HostSources BenchSources() {
  HostSources sources;
  sources.local_ip = [] { return std::string("192.0.2.1"); };  // no routing lookup
  return sources;
}

void BM_HostObjectMessage(benchmark::State& state) {
  // Some input statistics in the registry, as a running agent has.
  for (const char* input : {"cpu", "mem", "disk", "net", "hostobject"}) {
    feed::FeedStats().feed_total->WithLabelValues({input, "metric"})->Add(1);
  }
  HostObjectSettings settings;
  settings.host_name = "bench-host";
  settings.ignore_fstypes = std::make_shared<re2::RE2>(
      "^(tmpfs|autofs|binfmt_misc|devpts|fuse.lxcfs|fusectl|mqueue|overlay|proc|squashfs|sysfs)$");
  settings.ignore_mountpoints = std::make_shared<re2::RE2>("^(/dev|/proc|/sys|/run)($|/)");
  HostObjectCollector collector(settings, nullptr, BenchSources());
  size_t bytes = 0;
  for (auto _ : state) {
    auto msg = collector.GetHostObjectMessage();
    if (!msg.ok()) {
      state.SkipWithError(std::string(msg.status().message()).c_str());
      break;
    }
    auto json = msg->ToJSON();
    bytes = json.ok() ? json->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HostObjectMessage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv::inputs::hostobject
