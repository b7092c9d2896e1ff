// Hot paths of the point package: building checked points (a typical one and
// the worst case the limits allow), the wire codec against libprotobuf's
// generated code on the same 1000-point bodies, and line-protocol bodies
// decoded under the options of a category whose check repairs every point.

#include <benchmark/benchmark.h>

#include "absl/strings/str_format.h"
#include "point.pb.h"
#include "point/decoder.h"
#include "point/pb_random_testutil.h"
#include "point/point.h"

namespace qv::point {
namespace {

KVs TypicalKVs() {
  KVs kvs;
  for (int i = 0; i < 8; i++) kvs.AddTag("tag" + std::to_string(i), "value" + std::to_string(i));
  for (int i = 0; i < 12; i++) kvs.Add("field" + std::to_string(i), i * 1.5);
  return kvs;
}

// 256 tags and 1024 fields make 1280 distinct keys. The values are kept small, so the key count
// dominates the cost.
KVs WorstKVs() {
  KVs kvs;
  for (int i = 0; i < 256; i++) kvs.AddTag("tag_key_" + std::to_string(i), "v");
  for (int i = 0; i < 1024; i++) kvs.Add("field_key_" + std::to_string(i), int64_t{i});
  return kvs;
}

void BM_NewPointTypical(benchmark::State& state) {
  for (auto _ : state) {
    // The KVs are built anew for each point, so the figure includes formatting the keys and
    // filling the list, not NewPoint alone.
    benchmark::DoNotOptimize(NewPoint("cpu", TypicalKVs()));
  }
}
BENCHMARK(BM_NewPointTypical);

void BM_NewPointWorstCase(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(NewPoint("cpu", WorstKVs()));
  }
}
BENCHMARK(BM_NewPointWorstCase)->Unit(benchmark::kMillisecond);

// All four codec benchmarks take their input from here with the same generator argument, which
// keeps their byte rates comparable.
PBPoints Body() {
  testutil::RandomPB rnd(3);
  PBPoints ps;
  for (int i = 0; i < 1000; i++) ps.arr.push_back(rnd.Point());
  return ps;
}

void BM_EncodeOurs(benchmark::State& state) {
  PBPoints ps = Body();
  std::string buf;
  for (auto _ : state) {
    // The buffer must have its exact size before marshalling, so the Size() pass is part of the
    // measured cost. `ps` does not change, so after the first iteration resize() has nothing to
    // allocate.
    buf.resize(ps.Size());
    ps.MarshalToSizedBuffer(buf.data(), buf.size());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buf.size()));
}
BENCHMARK(BM_EncodeOurs);

void BM_DecodeOurs(benchmark::State& state) {
  std::string bytes = Body().Marshal();
  for (auto _ : state) {
    // A fresh object per iteration makes each decode pay for its allocations and their release;
    // the libprotobuf counterpart does the same.
    PBPoints ps;
    benchmark::DoNotOptimize(ps.Unmarshal(bytes));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeOurs);

void BM_EncodeLibprotobuf(benchmark::State& state) {
  ::point::PBPoints gen;
  // Filled from our own encoding, so both encoders serialize the same points.
  gen.ParseFromString(Body().Marshal());
  std::string buf;
  for (auto _ : state) {
    buf.clear();
    gen.SerializeToString(&buf);
    benchmark::DoNotOptimize(buf.data());
  }
  // Uses the length libprotobuf itself produced, so the rate holds even if the two encodings
  // differ in size.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buf.size()));
}
BENCHMARK(BM_EncodeLibprotobuf);

void BM_DecodeLibprotobuf(benchmark::State& state) {
  std::string bytes = Body().Marshal();
  for (auto _ : state) {
    ::point::PBPoints gen;
    benchmark::DoNotOptimize(gen.ParseFromString(bytes));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeLibprotobuf);

// 1000 lines with a string field and no "status": metric options drop the
// string, logging options add the status.
std::string CategoryBody() {
  std::string body;
  for (int i = 0; i < 1000; i++) {
    // For i = 51 the line has host=h-1, count=51i and usage=51.5: an integer and a float beside
    // the string `msg`.
    absl::StrAppendFormat(&body,
                          "svc,host=h-%d,region=eu-west msg=\"served\",count=%di,usage=%d.5 "
                          "1700000000000000000\n",
                          i % 50, i, i % 100);
  }
  return body;
}

// The options come as a function so that each captured case names its category; it is called once,
// before the timed loop.
void BM_DecodeRepairedLP(benchmark::State& state, std::vector<Option> (*options)()) {
  const std::string body = CategoryBody();
  const std::vector<Option> opts = options();
  for (auto _ : state) {
    // Taking the decoder and giving it back with PutDecoder are both timed, as part of handling
    // one body.
    auto d = GetDecoder({WithDecEncoding(Encoding::kLineProtocol)});
    std::vector<PointRef> pts;
    // Repair must not lose points: with metric options `msg` goes, but `count` and `usage` remain,
    // so all 1000 are expected.
    if (!d->Decode(body, &pts, opts).ok() || pts.size() != 1000) {
      state.SkipWithError("decode failed");
      break;
    }
    PutDecoder(std::move(d));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK_CAPTURE(BM_DecodeRepairedLP, metric, DefaultMetricOptions);
BENCHMARK_CAPTURE(BM_DecodeRepairedLP, logging, DefaultLoggingOptions);

}  // namespace
}  // namespace qv::point

// Defines main(), which runs the benchmarks registered by every file linked into the program; a
// second BENCHMARK_MAIN there would define main twice.
BENCHMARK_MAIN();
