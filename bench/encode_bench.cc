// Encoding and decoding of point bodies: batch encode of 1000 points as line
// protocol and protobuf, stream encoding of 100 k points into 1 MiB buffers,
// and decode of 1000-point bodies in each encoding and of a 1 MiB
// line-protocol body.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "point/compact.h"
#include "point/decoder.h"
#include "point/encoder.h"
#include "point/json_point.h"
#include "point/startup.h"

namespace qv::point {
namespace {

std::vector<PointRef> Points(int n) {
  Init();
  std::vector<PointRef> pts;
  pts.reserve(n);
  for (int i = 0; i < n; i++) {
    KVs kvs;
    kvs.AddTag("host", absl::StrFormat("host-%d", i % 50))
        .AddTag("region", "eu-west")
        .AddTag("service", "api")
        .Add("usage", 0.25 * i)
        .Add("count", int64_t{i})
        .Add("bytes", uint64_t{1} << (i % 40))
        .Add("ok", i % 2 == 0)
        .Add("msg", "request served");
    pts.push_back(NewPoint("cpu", std::move(kvs), {WithTimestamp(1700000000000000000 + i)}));
  }
  return pts;
}

void BM_Encode(benchmark::State& state, Encoding enc) {
  auto pts = Points(1000);
  size_t bytes = 0;
  for (auto _ : state) {
    auto e = GetEncoder({WithEncEncoding(enc)});
    auto out = e->Encode(pts);
    bytes += (*out)[0].size();
    PutEncoder(std::move(e));
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK_CAPTURE(BM_Encode, line_protocol, Encoding::kLineProtocol);
BENCHMARK_CAPTURE(BM_Encode, protobuf, Encoding::kProtobuf);

void BM_Stream(benchmark::State& state, Encoding enc) {
  auto pts = Points(100000);
  std::vector<char> buf(1 << 20);
  size_t bytes = 0;
  int parts = 0;
  for (auto _ : state) {
    auto e = GetEncoder({WithEncEncoding(enc)});
    e->EncodeV2(pts);
    while (auto part = e->Next(buf)) {
      bytes += part->size();
      parts++;
    }
    PutEncoder(std::move(e));
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["parts"] = benchmark::Counter(parts, benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_Stream, line_protocol, Encoding::kLineProtocol)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stream, protobuf, Encoding::kProtobuf)->Unit(benchmark::kMillisecond);

std::string Body(Encoding enc, bool compact, int n) {
  auto pts = Points(n);
  if (compact) {
    std::string out;
    for (const auto& p : pts) AppendPointToPBPointsPayload(out, p.get());
    return out;
  }
  auto e = GetEncoder({WithEncEncoding(enc)});
  std::string out = (*e->Encode(pts))[0];
  PutEncoder(std::move(e));
  return out;
}

void BM_Decode(benchmark::State& state, Encoding enc, bool compact, int n) {
  std::string body = Body(enc, compact, n);
  std::vector<PointRef> pts;
  for (auto _ : state) {
    auto d = GetDecoder({WithDecEncoding(enc), WithDecCompactProto(compact)});
    absl::Status s = d->Decode(body, &pts);
    if (!s.ok()) state.SkipWithError(std::string(s.message()).c_str());
    benchmark::DoNotOptimize(pts.data());
    PutDecoder(std::move(d));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pts.size()));
}
BENCHMARK_CAPTURE(BM_Decode, line_protocol_1000, Encoding::kLineProtocol, false, 1000);
BENCHMARK_CAPTURE(BM_Decode, protobuf_1000, Encoding::kProtobuf, false, 1000);
BENCHMARK_CAPTURE(BM_Decode, compact_protobuf_1000, Encoding::kProtobuf, true, 1000);
BENCHMARK_CAPTURE(BM_Decode, json_1000, Encoding::kJSON, false, 1000);
// About 1 MiB of line protocol.
BENCHMARK_CAPTURE(BM_Decode, line_protocol_1MiB, Encoding::kLineProtocol, false, 6500)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv::point
