// Disk cache throughput: Put with and without a flush per record, and reading
// back with a caller buffer, for 1 KiB, 4 KiB, 64 KiB and 1 MiB records. The
// RawAppend cases are the file system's own bound (what `dd bs=<size>
// oflag=dsync` or without dsync measures) on the same directory, for
// comparison. SharedSyncedPut is the write road's pattern: eight writers put
// flushed 16 KiB records into one cache, each spending `work_us` of CPU
// between puts as a request does, so puts meet one another's flushes. The
// directory is $QV_BENCH_DIR or the temp directory.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "diskcache/disk_cache.h"

namespace qv::diskcache {
namespace {

std::string MakeDir() {
  const char* base = std::getenv("QV_BENCH_DIR");
  std::string tmpl = (std::filesystem::path(base ? base : std::filesystem::temp_directory_path()) /
                      "diskcache-bench.XXXXXX")
                         .string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

std::unique_ptr<DiskCache> OpenOrDie(const std::string& dir, bool sync) {
  auto c = Open({WithPath(dir), WithNoSync(!sync)});
  if (!c.ok()) std::abort();
  return std::move(*c);
}

void BM_Put(benchmark::State& state) {
  const std::string dir = MakeDir();
  const bool sync = state.range(1) != 0;
  auto c = OpenOrDie(dir, sync);
  std::string payload(static_cast<size_t>(state.range(0)), 'p');
  for (auto _ : state) {
    if (!c->Put(payload).ok()) state.SkipWithError("put failed");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetItemsProcessed(state.iterations());
  c.reset();
  std::filesystem::remove_all(dir);
}

void SpinFor(std::chrono::microseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
  }
}

void BM_SharedSyncedPut(benchmark::State& state) {
  static std::string dir;
  static std::unique_ptr<DiskCache> cache;
  if (state.thread_index() == 0) {
    dir = MakeDir();
    cache = OpenOrDie(dir, true);
  }
  const std::chrono::microseconds work(state.range(1));
  std::string payload(static_cast<size_t>(state.range(0)), 's');
  for (auto _ : state) {
    SpinFor(work);
    if (!cache->Put(payload).ok()) state.SkipWithError("put failed");
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    cache.reset();
    std::filesystem::remove_all(dir);
  }
}

void BM_Get(benchmark::State& state) {
  const std::string dir = MakeDir();
  auto c = OpenOrDie(dir, false);
  std::string payload(static_cast<size_t>(state.range(0)), 'g');
  // Enough records for the whole run, rotated so that they are readable.
  const int64_t records = std::max<int64_t>(64, (256 << 20) / state.range(0));
  for (int64_t i = 0; i < records; ++i) {
    if (!c->Put(payload).ok()) std::abort();
  }
  if (!c->Rotate().ok()) std::abort();
  std::vector<char> buf(payload.size());
  int64_t read = 0;
  for (auto _ : state) {
    absl::Status s = c->BufGet(buf, [](std::string_view r) {
      benchmark::DoNotOptimize(r.data());
      return absl::OkStatus();
    });
    if (IsNoData(s)) {
      state.PauseTiming();
      for (int64_t i = 0; i < records; ++i) c->Put(payload).IgnoreError();
      c->Rotate().IgnoreError();
      state.ResumeTiming();
      continue;
    }
    ++read;
  }
  state.SetBytesProcessed(read * state.range(0));
  state.SetItemsProcessed(read);
  c.reset();
  std::filesystem::remove_all(dir);
}

void BM_RawAppend(benchmark::State& state) {
  const std::string dir = MakeDir();
  const bool sync = state.range(1) != 0;
  int fd = ::open((dir + "/raw").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  std::string payload(static_cast<size_t>(state.range(0)), 'r');
  for (auto _ : state) {
    if (::write(fd, payload.data(), payload.size()) != static_cast<ssize_t>(payload.size())) {
      state.SkipWithError("write failed");
    }
    if (sync) ::fdatasync(fd);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  ::close(fd);
  std::filesystem::remove_all(dir);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : {1 << 10, 4 << 10, 64 << 10, 1 << 20}) {
    for (int64_t sync : {0, 1}) b->Args({size, sync});
  }
  // A flush waits on the device, not the CPU: rate the bytes against the
  // clock, or a waiting thread would look as if it wrote at memory speed.
  b->UseRealTime();
}

BENCHMARK(BM_Put)->Apply(Sizes)->ArgNames({"bytes", "sync"});
BENCHMARK(BM_SharedSyncedPut)
    ->Args({16 << 10, 0})
    ->Args({16 << 10, 3000})
    ->ArgNames({"bytes", "work_us"})
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(BM_RawAppend)->Apply(Sizes)->ArgNames({"bytes", "sync"});
BENCHMARK(BM_Get)->Arg(1 << 10)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->ArgName("bytes");

}  // namespace
}  // namespace qv::diskcache
