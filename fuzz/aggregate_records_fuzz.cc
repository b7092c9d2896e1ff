// libFuzzer entry for the decoders of the aggregation and tail-sampling
// records: any bytes either fail to decode or give a record whose encoding
// decodes again to the same encoding, with Size matching what is written.
// The points a data packet carries are picked into traces again, so span
// times from outside reach the trace bounds.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "feed/aggregate/aggrbatch.h"
#include "feed/aggregate/tail_sampling.h"
#include "feed/aggregate/tsdata.h"
#include "point/compact.h"

namespace {

[[noreturn]] void Fail(const char* record, const char* what) {
  std::fprintf(stderr, "%s: %s\n", record, what);
  std::abort();
}

template <typename M>
void RoundTrip(const char* record, std::string_view data) {
  M m;
  if (!m.Unmarshal(data).ok()) return;
  (void)m.String();
  (void)m.LiteralString();
  std::string once = m.Marshal();
  if (once.size() != m.Size()) Fail(record, "Size differs from the encoding");
  M again;
  if (!again.Unmarshal(once).ok()) Fail(record, "its own encoding does not decode");
  if (again.Marshal() != once) Fail(record, "encoding changed on the second round");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  namespace agg = qv::feed::aggregate;
  RoundTrip<agg::Batchs>("Batchs", bytes);
  RoundTrip<agg::AggregationBatch>("AggregationBatch", bytes);
  RoundTrip<agg::AggregationAlgo>("AggregationAlgo", bytes);
  RoundTrip<agg::HistogramOptions>("HistogramOptions", bytes);
  RoundTrip<agg::ExpoHistogramOptions>("ExpoHistogramOptions", bytes);
  RoundTrip<agg::QuantileOptions>("QuantileOptions", bytes);
  RoundTrip<agg::DataPacket>("DataPacket", bytes);
  RoundTrip<agg::DataBatch>("DataBatch", bytes);
  agg::DataPacket packet;
  if (packet.Unmarshal(bytes).ok() && packet.points_payload) {
    auto pts = qv::point::UnmarshalPoints(*packet.points_payload);
    if (pts.ok()) (void)agg::PickTrace("fuzz", *pts, 1);
  }
  return 0;
}
