// Encoding and decoding of point bodies: batch encode of 1000 points as line
// protocol and protobuf, stream encoding of 100 k points into 1 MiB buffers,
// and decode of 1000-point bodies in each encoding (JSON in its plain and its
// protobuf form), of a 1 MiB line-protocol body and of the write benchmark's
// body; the line-protocol encoding and the
// JSON decoding also on points of the corpus (bench/gen_corpus.py,
// $QV_BENCH_CORPUS).

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "corpus.h"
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

// The size of a batch's one payload; the run fails, counting nothing, when
// the encoding failed.
size_t PayloadSize(benchmark::State& state,
                   const absl::StatusOr<std::vector<std::string>>& out) {
  if (out.ok() && out->size() == 1) return (*out)[0].size();
  state.SkipWithError(out.ok() ? "not one payload" : std::string(out.status().message()).c_str());
  return 0;
}

void BM_Encode(benchmark::State& state, Encoding enc) {
  auto pts = Points(1000);
  size_t bytes = 0;
  for (auto _ : state) {
    auto e = GetEncoder({WithEncEncoding(enc)});
    bytes += PayloadSize(state, e->Encode(pts));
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

void DecodeBody(benchmark::State& state, Encoding enc, bool compact, const std::string& body,
                const std::vector<Option>& opts = {}) {
  std::vector<PointRef> pts;
  for (auto _ : state) {
    auto d = GetDecoder({WithDecEncoding(enc), WithDecCompactProto(compact)});
    absl::Status s = d->Decode(body, &pts, opts);
    if (!s.ok()) state.SkipWithError(std::string(s.message()).c_str());
    benchmark::DoNotOptimize(pts.data());
    PutDecoder(std::move(d));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pts.size()));
}

void BM_Decode(benchmark::State& state, Encoding enc, bool compact, int n) {
  DecodeBody(state, enc, compact, Body(enc, compact, n));
}
BENCHMARK_CAPTURE(BM_Decode, line_protocol_1000, Encoding::kLineProtocol, false, 1000);
BENCHMARK_CAPTURE(BM_Decode, protobuf_1000, Encoding::kProtobuf, false, 1000);
BENCHMARK_CAPTURE(BM_Decode, compact_protobuf_1000, Encoding::kProtobuf, true, 1000);
BENCHMARK_CAPTURE(BM_Decode, json_1000, Encoding::kJSON, false, 1000);
// The same points in the protobuf JSON form, which the decoder reads through
// the protobuf mapping.
void BM_DecodePBJSON(benchmark::State& state) {
  std::vector<PointRef> pts = Points(1000);
  for (const PointRef& p : pts) p->SetFlag(FlagProtobuf);
  absl::StatusOr<std::string> body = MarshalJSONPoints(pts);
  if (!body.ok()) {
    state.SkipWithError(std::string(body.status().message()).c_str());
    return;
  }
  DecodeBody(state, Encoding::kJSON, false, *body);
}
BENCHMARK(BM_DecodePBJSON)->Name("BM_Decode/pbjson_1000");
// About 1 MiB of line protocol.
BENCHMARK_CAPTURE(BM_Decode, line_protocol_1MiB, Encoding::kLineProtocol, false, 6500)
    ->Unit(benchmark::kMillisecond);

// The body bench/agent_write_e2e.sh writes (three tags out of key order, two
// floats, an integer and a time a line), decoded as the write route decodes
// metrics.
void BM_DecodeWriteBody(benchmark::State& state) {
  Init();
  const int64_t now = 1700000000000000000;
  std::string body;
  for (int i = 0; i < 1000; i++) {
    absl::StrAppendFormat(&body,
                          "cpu,host=h%d,region=r%d,core=%d usage_user=%.2f,usage_system=%.2f,"
                          "count=%di %d\n",
                          i % 50, i % 7, i, i * 0.37, i * 0.11, i, now + i);
  }
  std::vector<Option> opts = DefaultMetricOptions();
  opts.push_back(WithTimestamp(now));
  DecodeBody(state, Encoding::kLineProtocol, false, body, opts);
}
BENCHMARK(BM_DecodeWriteBody);

// The first `limit` corpus lines as points, in batches of 1000; nothing
// without a corpus. Each case builds its own and frees it, so that one case's
// live points do not crowd the heap of the next.
std::optional<std::vector<std::vector<PointRef>>> CorpusBatches(size_t limit) {
  auto lines = bench::CorpusLines("lineproto.txt");
  if (!lines) return std::nullopt;
  Init();
  std::vector<std::vector<PointRef>> out;
  for (size_t i = 0; i < std::min(limit, lines->size()); i += 1000) {
    std::vector<std::string> chunk(lines->begin() + i,
                                   lines->begin() + std::min(lines->size(), i + 1000));
    auto d = GetDecoder({WithDecEncoding(Encoding::kLineProtocol)});
    std::vector<PointRef> pts;
    if (!d->Decode(absl::StrJoin(chunk, "\n"), &pts).ok()) std::abort();
    PutDecoder(std::move(d));
    out.push_back(std::move(pts));
  }
  return out;
}

void BM_EncodeCorpus(benchmark::State& state) {
  const auto batches = CorpusBatches(100000);
  if (!batches) {
    state.SkipWithError(bench::kNoCorpus);
    return;
  }
  size_t bytes = 0, points = 0, i = 0;
  for (auto _ : state) {
    const auto& pts = (*batches)[i++ % batches->size()];
    auto e = GetEncoder({WithEncEncoding(Encoding::kLineProtocol)});
    const size_t size = PayloadSize(state, e->Encode(pts));
    bytes += size;
    if (size > 0) points += pts.size();
    PutEncoder(std::move(e));
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(points));
}
BENCHMARK(BM_EncodeCorpus)->Name("BM_Encode/line_protocol_corpus");

void BM_DecodeJSONCorpus(benchmark::State& state) {
  std::vector<std::string> bodies;
  if (auto batches = CorpusBatches(16000)) {
    for (const auto& batch : *batches) {
      auto e = GetEncoder({WithEncEncoding(Encoding::kJSON)});
      bodies.push_back((*e->Encode(batch))[0]);
      PutEncoder(std::move(e));
    }
  }
  if (bodies.empty()) {
    state.SkipWithError(bench::kNoCorpus);
    return;
  }
  std::vector<PointRef> pts;
  size_t bytes = 0, points = 0, i = 0;
  for (auto _ : state) {
    const std::string& body = bodies[i++ % bodies.size()];
    auto d = GetDecoder({WithDecEncoding(Encoding::kJSON)});
    absl::Status s = d->Decode(body, &pts);
    if (!s.ok()) state.SkipWithError(std::string(s.message()).c_str());
    bytes += body.size();
    points += pts.size();
    PutDecoder(std::move(d));
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(points));
}
BENCHMARK(BM_DecodeJSONCorpus)->Name("BM_Decode/json_1000_corpus");

}  // namespace
}  // namespace qv::point
