// The script point's per-key operations on a 30-key point (10 tags, 20
// fields): a read of an existing key, a set of a new string value, a set that
// replaces a value in place and a rename. Each reports its heap allocations
// per operation ("allocs"), counted by replacing the global operator new.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "scripthost/pt.h"

namespace {
std::atomic<int64_t> g_allocs{0};
}  // namespace

void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace qv::scripthost {
namespace {

point::PointRef ThirtyKeys() {
  auto p = std::make_shared<point::Point>();
  p->SetName("nginx");
  for (int i = 0; i < 10; i++) p->KVs().AddTag("tag" + std::to_string(i), "v" + std::to_string(i));
  for (int i = 0; i < 20; i++) p->KVs().Add("field" + std::to_string(i), int64_t{i});
  return p;
}

void Report(benchmark::State& state, int64_t allocs) {
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocs) / static_cast<double>(state.iterations()));
}

void BM_GetExisting(benchmark::State& state, const char* key) {
  auto pt = PtWrap(point::Category::kLogging, ThirtyKeys());
  int64_t before = g_allocs.load();
  for (auto _ : state) {
    auto v = pt->Get(key);
    benchmark::DoNotOptimize(v);
  }
  Report(state, g_allocs.load() - before);
}
BENCHMARK_CAPTURE(BM_GetExisting, int_field, "field15");
BENCHMARK_CAPTURE(BM_GetExisting, short_tag, "tag9");

// Each round sets a new key and cuts the list back to 30 entries (freeing the
// new entry), so the figure includes that free; the string is made before the
// count starts.
void BM_SetNewString(benchmark::State& state) {
  auto p = ThirtyKeys();
  auto pt = PtWrap(point::Category::kLogging, p);
  int64_t allocs = 0;
  for (auto _ : state) {
    std::string value = "a value longer than the short-string buffer";
    int64_t before = g_allocs.load(std::memory_order_relaxed);
    pt->Set("new_key", std::move(value), script::DType::kStr);
    allocs += g_allocs.load(std::memory_order_relaxed) - before;
    p->KVs().resize(30);
  }
  Report(state, allocs);
}
BENCHMARK(BM_SetNewString);

void BM_SetReplaceInt(benchmark::State& state) {
  auto pt = PtWrap(point::Category::kLogging, ThirtyKeys());
  int64_t before = g_allocs.load();
  int64_t i = 0;
  for (auto _ : state) pt->Set("field19", ++i, script::DType::kInt);
  Report(state, g_allocs.load() - before);
}
BENCHMARK(BM_SetReplaceInt);

void BM_RenameTwice(benchmark::State& state) {
  auto pt = PtWrap(point::Category::kLogging, ThirtyKeys());
  int64_t before = g_allocs.load();
  for (auto _ : state) {
    (void)pt->RenameKey("field10", "renamed");
    (void)pt->RenameKey("renamed", "field10");
  }
  Report(state, g_allocs.load() - before);
}
BENCHMARK(BM_RenameTwice);

}  // namespace
}  // namespace qv::scripthost
