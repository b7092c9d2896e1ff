// default_time's engine on the ten most common log time texts: the log date
// layouts first, then the free-form date parser. One benchmark per text (its
// label says which), and the free-form parser alone for scale.

#include <benchmark/benchmark.h>

#include <string_view>

#include "gotime/date_parse.h"
#include "gotime/time_zone.h"
#include "scripthost/fn_time.h"

namespace {

constexpr std::string_view kTexts[] = {
    "27/Feb/2021:14:14:20 +0800",       // nginx / Apache access log
    "2021-02-27T14:14:20.123Z",         // RFC 3339, UTC
    "2021-02-27T14:14:20+08:00",        // RFC 3339 with an offset
    "2021-02-27 14:14:20",              // plain date and time
    "2021-02-27 14:14:20,123",          // log4j, logback
    "Tue May 18 06:25:05.176170 2021",  // Apache error log
    "14 May 2019 19:11:40.164",         // Redis
    "171113 14:14:20",                  // MySQL
    "1614406460123",                    // Unix milliseconds
    "Tue, 11 Jul 2017 16:28:13 +0200",  // mail, HTTP dates
};

void BM_DefaultTime(benchmark::State& state) {
  qv::gotime::SetLocalZone(*qv::gotime::LoadZone("Asia/Shanghai"));
  const std::string_view text = kTexts[state.range(0)];
  for (auto _ : state) {
    auto ns = qv::scripthost::timefn::TimestampHandle(text, "");
    benchmark::DoNotOptimize(ns);
  }
  state.SetLabel(std::string(text));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DefaultTime)->DenseRange(0, 9);

void BM_ParseAnyDate(benchmark::State& state) {
  const absl::TimeZone zone = *qv::gotime::LoadZone("Asia/Shanghai");
  const std::string_view text = kTexts[state.range(0)];
  for (auto _ : state) {
    auto t = qv::gotime::ParseAnyDate(text, zone);
    benchmark::DoNotOptimize(t);
  }
  state.SetLabel(std::string(text));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseAnyDate)->DenseRange(0, 9);

}  // namespace
