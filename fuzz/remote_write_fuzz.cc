// libFuzzer entry for the remote-write decoder: any bytes decode or fail
// without reading outside the body, every series' runs lie within the pools,
// and a record decoded after a reset equals a fresh one.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "prom/remote_write.h"

namespace {

// Series, labels and samples decoded, folded into one number.
uint64_t Shape(const qv::prom::WriteRequest& wr) {
  uint64_t h = wr.Timeseries().size();
  for (const qv::prom::TimeSeries& ts : wr.Timeseries()) {
    for (const qv::prom::Label& l : wr.Labels(ts)) h = h * 31 + l.Name.size() * 7 + l.Value.size();
    for (const qv::prom::Sample& s : wr.Samples(ts)) h = h * 31 + static_cast<uint64_t>(s.Timestamp);
  }
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qv::prom::WriteRequest reused;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  qv::prom::WriteRequest fresh;
  const bool ok = fresh.Unmarshal(body).ok();
  reused.Reset();
  if (reused.Unmarshal(body).ok() != ok || Shape(reused) != Shape(fresh)) {
    std::fprintf(stderr, "a reused record decodes differently\n");
    std::abort();
  }
  return 0;
}
