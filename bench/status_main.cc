// main() of benchmark programs that drive a server: Google Benchmark's own,
// with exit status 1 when any case saw an answer other than 2xx.
#include "benchmark/benchmark.h"
#include "status_tally.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return qv::bench::AnyAnswerFailed() ? 1 : 0;
}
