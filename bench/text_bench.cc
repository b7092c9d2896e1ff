// Float texts and JSON string escaping: the per-value costs of line protocol,
// metrics exposition and JSON bodies. Peers for scale: to_chars itself (the
// floor of the float forms) and a plain copy of the same strings.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/go_float.h"
#include "base/json_writer.h"

namespace {

std::vector<double> Values() {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> mantissa(0, 1);
  std::uniform_int_distribution<int> exponent(-12, 12);
  std::vector<double> v(4096);
  for (double& x : v) x = mantissa(rng) * std::pow(10.0, exponent(rng));
  return v;
}

void BM_ToCharsShortest(benchmark::State& state) {
  const std::vector<double> v = Values();
  char buf[64];
  size_t i = 0;
  for (auto _ : state) {
    auto res = std::to_chars(buf, buf + sizeof buf, v[i++ & 4095]);
    benchmark::DoNotOptimize(res.ptr);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToCharsShortest);

void BM_AppendFloat(benchmark::State& state) {
  const std::vector<double> v = Values();
  const char fmt = static_cast<char>(state.range(0));
  const int prec = static_cast<int>(state.range(1));
  std::string out;
  size_t i = 0;
  for (auto _ : state) {
    out.clear();
    qv::base::AppendFloat(&out, v[i++ & 4095], fmt, prec);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendFloat)->Args({'g', -1})->Args({'f', -1})->Args({'e', -1})->Args({'f', 2});

void BM_AppendJsonFloat(benchmark::State& state) {
  const std::vector<double> v = Values();
  std::string out;
  size_t i = 0;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(qv::base::AppendJsonFloat(&out, v[i++ & 4095]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendJsonFloat);

// A mix like log messages and tag values: mostly plain ASCII, some quotes,
// some HTML characters, some multi-byte text.
std::vector<std::string> Strings() {
  return {"cpu-total", "GET /v1/write/metric?token=abc&precision=ns HTTP/1.1",
          "host \"web-01\" is <down>", "Zürich, 東京, Köln: 3 hosts",
          std::string(200, 'x') + "\n" + std::string(200, 'y')};
}

void BM_CopyStrings(benchmark::State& state) {
  const std::vector<std::string> in = Strings();
  std::string out;
  size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    for (const std::string& s : in) out.append(s);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CopyStrings);

void BM_AppendJsonString(benchmark::State& state) {
  const std::vector<std::string> in = Strings();
  std::string out;
  size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    for (const std::string& s : in) {
      qv::base::AppendJsonString(&out, s);
      bytes += s.size();
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_AppendJsonString);

}  // namespace
