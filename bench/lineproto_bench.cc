// Parsing a 1 MiB body of typical metric lines (a measurement, 6 tags, 8
// mixed fields, a nanosecond timestamp) and the 100 000 lines of the corpus
// (bench/gen_corpus.py, $QV_BENCH_CORPUS): bytes/s and points/s, for the
// parse alone, for parse plus decoding every point's tags and fields through
// one reused field store, and for parse plus the cached field map; and
// writing points.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "corpus.h"
#include "point/lineproto/field_store.h"
#include "point/lineproto/parser.h"
#include "point/lineproto/writer.h"

namespace {

using qv::point::lineproto::Fields;
using qv::point::lineproto::FieldStore;
using qv::point::lineproto::Point;
using qv::point::lineproto::Tag;
using qv::point::lineproto::Tags;
using qv::point::lineproto::Time;

// The seed is fixed and mt19937's output is set by the standard, so every run parses the same
// bytes. `lines` is reset here and counts what was appended, so a caller can check the parser's
// point count against it.
std::string MakeBody(size_t target_bytes, size_t* lines) {
  std::mt19937 rng(7);
  std::string body;
  *lines = 0;
  const int64_t base = 1700000000000000000;
  // The size is tested before each append, so the body ends with a whole line and passes the
  // target by less than one line.
  while (body.size() < target_bytes) {
    // One draw feeds every value of a line. Region and az both use r % 3, so they agree: a
    // remainder of 1 gives eu-west-2 and eu-west-2a.
    uint32_t r = rng();
    absl::StrAppendFormat(
        &body,
        "cpu,host=web-%02d.prod.example.com,region=eu-west-%d,az=eu-west-%da,cpu=cpu%d,"
        "service=checkout,env=production usage_user=%.4f,usage_system=%.4f,usage_idle=%.3f,"
        "usage_iowait=%.5f,ctx_switches=%di,interrupts=%uu,online=true,"
        "governor=\"performance\" %d\n",
        r % 64, r % 3 + 1, r % 3 + 1, r % 32, (r % 10000) / 97.0, (r % 5000) / 89.0,
        (r % 100000) / 1013.0, (r % 300) / 7919.0, r % 1000000, r % 50000,
        base + static_cast<int64_t>(*lines) * 10000000);
    ++*lines;
  }
  return body;
}

struct Corpus {
  std::string body;
  size_t lines = 0;
};

const Corpus& OneMiB() {
  static const Corpus corpus = [] {
    // The generated `interrupts` field has the `u` suffix, so unsigned support is turned on before
    // anything parses this body.
    qv::point::lineproto::EnableUintSupport();
    Corpus c;
    c.body = MakeBody(1 << 20, &c.lines);
    return c;
  }();
  return corpus;
}

// The corpus file as one body; empty without a corpus.
const Corpus& CorpusFile() {
  // Built once on first use. RunParse asks for it before its timed loop, so reading the file is
  // never measured.
  static const Corpus corpus = [] {
    // Repeated here because a benchmark filter may select the corpus case alone, and then OneMiB()
    // never runs.
    qv::point::lineproto::EnableUintSupport();
    Corpus c;
    if (auto lines = qv::bench::CorpusLines("lineproto.txt")) {
      for (const std::string& line : *lines) c.body.append(line).push_back('\n');
      c.lines = lines->size();
    }
    return c;
  }();
  return corpus;
}

const Corpus& Input(int which) { return which == 0 ? OneMiB() : CorpusFile(); }

// Parses the input once per iteration; `each` sees every parsed point.
template <typename Each>
void RunParse(benchmark::State& state, Each each) {
  const Corpus& corpus = Input(static_cast<int>(state.range(0)));
  // Zero lines means that no corpus was loaded; the case is then reported as skipped with that
  // reason instead of timing an empty parse.
  if (corpus.lines == 0) {
    state.SkipWithError(qv::bench::kNoCorpus);
    return;
  }
  // Declared outside the loop so that clear() keeps the vector's capacity for later iterations.
  // Destroying the previous iteration's points still falls inside the timing.
  std::vector<Point> points;
  for (auto _ : state) {
    points.clear();
    absl::Status s =
        qv::point::lineproto::ParsePointsWithPrecision(corpus.body, Time(), "ns", &points);
    // Comparing counts also catches a parse that returns OK but yields more or fewer points than
    // the body has lines.
    if (!s.ok() || points.size() != corpus.lines) state.SkipWithError("parse failed");
    for (Point& p : points) each(state, p);
    benchmark::DoNotOptimize(points.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.body.size()));
  // This counter kind multiplies the value by the iterations and divides by the elapsed time: 100
  // 000 lines at 50 ms per iteration show as 2 000 000 points/s.
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(corpus.lines),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void Inputs(benchmark::internal::Benchmark* b) {
  b->ArgName("corpus")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
}

void BM_Parse(benchmark::State& state) {
  RunParse(state, [](benchmark::State&, Point&) {});
}
BENCHMARK(BM_Parse)->Apply(Inputs);

// What the write path reads of each point: its tags as views and its fields.
void BM_ParseAndDecodeFields(benchmark::State& state) {
  // Lives outside the callback, so one store serves all points of all iterations and its setup is
  // not paid per point.
  FieldStore store;
  RunParse(state, [&store](benchmark::State& st, Point& p) {
    size_t tags = 0;
    p.VisitTags([&tags](std::string_view, std::string_view) { ++tags; });
    benchmark::DoNotOptimize(tags);
    // Every input line must carry at least one field, so an empty store counts as a failure even
    // when Decode reports success.
    if (!store.Decode(p).ok() || store.empty()) st.SkipWithError("fields failed");
  });
}
BENCHMARK(BM_ParseAndDecodeFields)->Apply(Inputs);

// Each iteration parses new Point objects, so the field map is built again every time and not
// found ready from an earlier pass.
void BM_ParseAndFieldsMap(benchmark::State& state) {
  RunParse(state, [](benchmark::State& st, Point& p) {
    benchmark::DoNotOptimize(p.Tags().size());
    if (!p.Fields().ok()) st.SkipWithError("fields failed");
  });
}
BENCHMARK(BM_ParseAndFieldsMap)->Apply(Inputs);

void BM_WritePoints(benchmark::State& state) {
  const Tags tags = {Tag{"az", "eu-west-1a"}, Tag{"host", "web-01.prod.example.com"},
                     Tag{"region", "eu-west-1"}};
  // The explicit C++ types choose the field kinds, so the point mixes float, signed, unsigned,
  // bool and string values.
  const Fields fields = {{"usage_user", 12.3456},
                         {"usage_idle", 87.125},
                         {"ctx_switches", int64_t{123456}},
                         {"interrupts", uint64_t{4242}},
                         {"online", true},
                         {"governor", std::string("performance")}};
  const Time t = Time::FromUnixNanos(1700000000000000000);
  size_t bytes = 0;
  for (auto _ : state) {
    absl::StatusOr<Point> p = qv::point::lineproto::NewPoint("cpu", tags, fields, t);
    // `bytes` already sums over all iterations, so it goes to SetBytesProcessed as it is, while
    // RunParse multiplies one body's size by the iteration count.
    bytes += static_cast<size_t>(p->StringSize());
    benchmark::DoNotOptimize(p->Key().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WritePoints);

}  // namespace
