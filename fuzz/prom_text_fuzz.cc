// libFuzzer entry for the Prometheus text parser. The first byte picks the
// streaming batch size. The whole-text parse and a streaming parse must agree
// on the outcome (a streaming parse without handovers must give the same
// error text), and every parsed batch must convert to points.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "prom/convert.h"
#include "prom/text_parser.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int batch = data[0] % 8;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  qv::prom::ConvertOptions opt;
  opt.ptts = 1;
  qv::prom::Converter conv(opt);

  auto whole = qv::prom::NewTextParser();
  qv::prom::StringReader r1(text);
  auto [fams, status] = whole->TextToMetricFamiliesPartial(r1);
  conv.BeginScrape();
  conv.MetricFamilies2points(fams);

  // No handover: the same outcome as the whole-text parse.
  auto single = qv::prom::NewTextParser(
      {qv::prom::WithBatchCallback(1 << 30, [](qv::prom::Families) { return absl::OkStatus(); })});
  qv::prom::StringReader r2(text);
  absl::Status s2 = single->StreamingParse(r2);
  if (s2.message() != status.message()) {
    Fail("streaming and whole-text parses disagree",
         std::string(status.message()) + " | " + std::string(s2.message()));
  }

  if (batch > 0) {
    auto streaming =
        qv::prom::NewTextParser({qv::prom::WithBatchCallback(batch, [&conv](qv::prom::Families f) {
          conv.MetricFamilies2points(f);
          return absl::OkStatus();
        })});
    qv::prom::StringReader r3(text);
    streaming->StreamingParse(r3).IgnoreError();
  }
  return 0;
}
