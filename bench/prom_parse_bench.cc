// Prometheus text parsing: a generated exposition of 200 000 series (about
// 20 MB: counters and gauges with three to five labels, histograms and
// summaries) parsed into families, and parsed and converted to points, in
// whole-text and streaming mode. Reports MB/s and series/s. The corpus case
// parses bench/gen_corpus.py's prometheus.txt (the same exposition) whole,
// as bench/peers/compare.sh's Go peer does.

#include <benchmark/benchmark.h>

#include <string>

#include "absl/strings/str_cat.h"
#include "corpus.h"
#include "prom/convert.h"
#include "prom/text_parser.h"

namespace {

// Times the Prometheus text parser, alone and followed by conversion to points, on text that
// Exposition builds once or that comes from the corpus. The whole-text cases take all families
// from one TextToMetricFamilies call, while the streaming ones receive them through a callback
// fixed when the parser is made. Parser and converter are made once per case, before the timed
// loop; each pass gets a fresh StringReader. Report derives its rates from kSeries, so the
// generator has to emit exactly that many series.
constexpr int kSeries = 200000;

// Families of 100 series each; every tenth family a histogram (10 series per
// label set: 8 buckets, sum, count), every tenth plus one a summary.
const std::string& Exposition() {
  static const std::string text = [] {
    std::string out;
    out.reserve(24 << 20);
    int series = 0;
    // Each family adds 100 series whatever its kind, so f runs from 0 to 1999. A kSeries that is
    // not a multiple of 100 would cut the last family short.
    for (int f = 0; series < kSeries; ++f) {
      std::string name = absl::StrCat("app_subsystem_metric_", f, "_total");
      int kind = f % 10;
      if (kind == 0) {
        absl::StrAppend(&out, "# HELP ", name, " Request latency in seconds.\n# TYPE ", name,
                        " histogram\n");
        for (int s = 0; s < 10 && series < kSeries; ++s) {
          // Kept without braces so that each bucket line can append its own le, while _sum and
          // _count use the labels unchanged.
          std::string labels = absl::StrCat("instance=\"10.0.0.", s, ":9100\",job=\"node\"");
          const char* les[] = {"0.005", "0.01", "0.05", "0.1", "0.5", "1", "5", "+Inf"};
          for (int b = 0; b < 8; ++b) {
            // Bucket counts are cumulative and must not fall as le grows: for s = 3 they run 3,
            // 20, 37 and so on up to 122 at +Inf, which the _count line repeats as 7 * 17 + s.
            absl::StrAppend(&out, name, "_bucket{", labels, ",le=\"", les[b], "\"} ", b * 17 + s,
                            "\n");
          }
          absl::StrAppend(&out, name, "_sum{", labels, "} 1234.5678\n", name, "_count{", labels,
                          "} ", 7 * 17 + s, "\n");
          series += 10;
        }
      } else if (kind == 1) {
        absl::StrAppend(&out, "# HELP ", name, " GC pauses.\n# TYPE ", name, " summary\n");
        for (int s = 0; s < 20 && series < kSeries; ++s) {
          std::string labels = absl::StrCat("instance=\"10.0.1.", s, ":9100\",job=\"node\"");
          for (const char* q : {"0", "0.25", "0.5"}) {
            // The digits are joined as text: s = 4 gives 0.0005.
            absl::StrAppend(&out, name, "{", labels, ",quantile=\"", q, "\"} 0.000", s + 1, "\n");
          }
          absl::StrAppend(&out, name, "_sum{", labels, "} 12.5\n", name, "_count{", labels,
                          "} 99\n");
          series += 5;
        }
      } else {
        absl::StrAppend(&out, "# HELP ", name, " Total number of things seen.\n# TYPE ", name,
                        kind % 2 ? " counter\n" : " gauge\n");
        for (int s = 0; s < 100 && series < kSeries; ++s, ++series) {
          // cpu repeats after 16 values, so device carries s to keep label sets distinct: s = 0
          // and s = 16 share cpu 0 but differ as sd0 and sd16.
          absl::StrAppend(&out, name, "{cpu=\"", s % 16, "\",mode=\"user\",device=\"sd", s,
                          "\",instance=\"10.0.2.1:9100\"} ", 1.5e9 + s * 0.25, "\n");
        }
      }
    }
    return out;
  }();
  return text;
}

// Call it after the timed loop, when the iteration count is final. kIsRate divides the total by
// the measured time: 10 iterations in 2 seconds give 1000000 series/s.
void Report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Exposition().size()));
  state.counters["series/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSeries,
                                                  benchmark::Counter::kIsRate);
}

void BM_ParseWhole(benchmark::State& state) {
  auto parser = qv::prom::NewTextParser();
  for (auto _ : state) {
    qv::prom::StringReader r(Exposition());
    auto fams = parser->TextToMetricFamilies(r);
    benchmark::DoNotOptimize(fams);
  }
  Report(state);
}
BENCHMARK(BM_ParseWhole)->Unit(benchmark::kMillisecond);

void BM_ParseWholeCorpus(benchmark::State& state) {
  static const std::optional<std::string> text = qv::bench::CorpusText("prometheus.txt");
  if (!text) {
    state.SkipWithError(qv::bench::kNoCorpus);
    return;
  }
  auto parser = qv::prom::NewTextParser();
  for (auto _ : state) {
    qv::prom::StringReader r(*text);
    auto fams = parser->TextToMetricFamilies(r);
    if (!fams.ok()) {
      state.SkipWithError(std::string(fams.status().message()).c_str());
      break;
    }
    benchmark::DoNotOptimize(fams);
  }
  // Report is not used here because its byte and series figures describe the generated text, not
  // the corpus.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text->size()));
}
BENCHMARK(BM_ParseWholeCorpus)->Unit(benchmark::kMillisecond);

void BM_ParseAndConvertWhole(benchmark::State& state) {
  auto parser = qv::prom::NewTextParser();
  qv::prom::ConvertOptions opt;
  opt.ptts = 1;
  qv::prom::Converter conv(opt);
  size_t points = 0;
  for (auto _ : state) {
    conv.BeginScrape();
    qv::prom::StringReader r(Exposition());
    auto fams = parser->TextToMetricFamilies(r);
    auto pts = conv.MetricFamilies2points(*fams);
    // Overwritten on each pass, so the counter shows the points of one pass, not a sum over
    // iterations.
    points = pts.size();
    benchmark::DoNotOptimize(pts);
  }
  state.counters["points"] = static_cast<double>(points);
  Report(state);
}
BENCHMARK(BM_ParseAndConvertWhole)->Unit(benchmark::kMillisecond);

// Parsing alone, streaming with one family per batch (memory is reused).
void BM_ParseStream(benchmark::State& state) {
  auto parser = qv::prom::NewTextParser(
      {qv::prom::WithBatchCallback(1, [](qv::prom::Families f) { return absl::OkStatus(); })});
  for (auto _ : state) {
    qv::prom::StringReader r(Exposition());
    benchmark::DoNotOptimize(parser->StreamingParse(r));
  }
  Report(state);
}
BENCHMARK(BM_ParseStream)->Unit(benchmark::kMillisecond);

// Streaming with one family per batch, the input's default.
void BM_ParseAndConvertStream(benchmark::State& state) {
  qv::prom::ConvertOptions opt;
  opt.ptts = 1;
  qv::prom::Converter conv(opt);
  size_t points = 0;
  // The callback holds conv and points by reference, so both are declared before the parser and
  // outlive it.
  auto parser = qv::prom::NewTextParser({qv::prom::WithBatchCallback(1, [&](qv::prom::Families f) {
    points += conv.MetricFamilies2points(f).size();
    return absl::OkStatus();
  })});
  for (auto _ : state) {
    conv.BeginScrape();
    // The callback adds up points batch by batch, so the sum has to restart with each pass.
    points = 0;
    qv::prom::StringReader r(Exposition());
    benchmark::DoNotOptimize(parser->StreamingParse(r));
  }
  state.counters["points"] = static_cast<double>(points);
  Report(state);
}
BENCHMARK(BM_ParseAndConvertStream)->Unit(benchmark::kMillisecond);

}  // namespace
