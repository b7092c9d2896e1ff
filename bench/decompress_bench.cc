// Request-body decompression: pooled, bounded decoders against a fresh zlib
// or zstd state per body (what the pools save), on small bodies where set-up
// dominates and on 1 MiB bodies where throughput does.

#include <benchmark/benchmark.h>
#include <zlib.h>
#include <zstd.h>

#include <string>

#include "web/decompress.h"
#include "base/test_compress.h"

namespace {

// Compares decompression through the web functions with decompression that sets up its own decoder
// state on every pass. Each case makes a plain body of an exact size, packs it once before timing,
// and then unpacks the same bytes in the loop. Rates count plain bytes, not packed ones, so gzip
// and zstd figures share one scale.
std::string Body(size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; ++i) {
    s += "cpu,host=web-" + std::to_string(i % 13) + " usage_user=" + std::to_string(i % 97) +
         ".5,usage_system=1.25 1700000000000000000\n";
  }
  s.resize(size);
  return s;
}

std::string Gzip(const std::string& plain) { return qv::base::GzipForTest(plain); }

std::string Zstd(const std::string& plain) {
  // The bound is the worst-case packed size, so the one-shot call cannot run out of room; the
  // resize below cuts the string to the length really written.
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 3));
  return out;
}

void BM_UnGZipPooled(benchmark::State& state) {
  const std::string plain = Body(state.range(0)), packed = Gzip(plain);
  for (auto _ : state) benchmark::DoNotOptimize(qv::web::UnGZip(packed));
  state.SetBytesProcessed(state.iterations() * plain.size());
}

void BM_GunzipFreshState(benchmark::State& state) {
  const std::string plain = Body(state.range(0)), packed = Gzip(plain);
  // Allocated once at the exact plain size, so the loop times no output allocation.
  std::string out(plain.size(), '\0');
  for (auto _ : state) {
    // Zeroing leaves the allocator hooks null, which makes zlib use its defaults; this must happen
    // before inflateInit2.
    z_stream s{};
    // Adding 16 selects the gzip wrapper with the largest window; MAX_WBITS alone would expect a
    // zlib header.
    inflateInit2(&s, 16 + MAX_WBITS);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    s.avail_in = packed.size();
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = out.size();
    benchmark::DoNotOptimize(inflate(&s, Z_FINISH));
    // Frees the state allocated by inflateInit2, which would otherwise leak on every iteration.
    inflateEnd(&s);
  }
  state.SetBytesProcessed(state.iterations() * plain.size());
}

void BM_UnZstdPooled(benchmark::State& state) {
  const std::string plain = Body(state.range(0)), packed = Zstd(plain);
  for (auto _ : state) benchmark::DoNotOptimize(qv::web::UnZstdZip(packed));
  state.SetBytesProcessed(state.iterations() * plain.size());
}

void BM_ZstdFreshContext(benchmark::State& state) {
  const std::string plain = Body(state.range(0)), packed = Zstd(plain);
  std::string out(plain.size(), '\0');
  for (auto _ : state) {
    // The one-shot call takes no context from the caller, so it sets one up for itself each time.
    benchmark::DoNotOptimize(ZSTD_decompress(out.data(), out.size(), packed.data(), packed.size()));
  }
  state.SetBytesProcessed(state.iterations() * plain.size());
}

// Pooled and fresh cases get the same two sizes, 4096 and 1048576 bytes, so their results pair up.
BENCHMARK(BM_UnGZipPooled)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_GunzipFreshState)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_UnZstdPooled)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_ZstdFreshContext)->Arg(4 << 10)->Arg(1 << 20);

}  // namespace
