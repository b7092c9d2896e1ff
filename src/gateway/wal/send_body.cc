/*
 * Replaces a body's payload with its gzip form, using a compressor borrowed from GetZipper and
 * handed back on success and failure alike. On an error the payload and the gzip mark stay as they
 * were.
 */
#include "gateway/wal/send_body.h"

#include <algorithm>

#include "absl/time/clock.h"
#include "gateway/compact_metrics.h"
#include "gateway/wal/wal_log.h"
#include "point/category.h"
#include "point/encoding.h"

namespace qv::gateway {

absl::Status GzipPayload(Body& body) {
  const absl::Time start = absl::Now();
  std::unique_ptr<GzipWriter> z = GetZipper();
  absl::StatusOr<std::string_view> zipped = z->Zip(body.Buf());
  if (!zipped.ok()) {
    WALLog()->Errorf("gzip: %s", zipped.status().message());
    PutZipper(std::move(z));
    return zipped.status();
  }
  // Taken now because Buf() is the compressed payload once the view is set below.
  const size_t origin = body.Buf().size();
  if (body.SendBuf.size() < zipped->size()) body.SendBuf.resize(zipped->size());
  // The result is only a view, so its bytes are copied before the compressor is handed back.
  std::copy(zipped->begin(), zipped->end(), body.SendBuf.begin());
  // The view ends at the compressed size, since the buffer may be longer.
  body.SetPayloadView(std::string_view(body.SendBuf.data(), zipped->size()));
  body.Gzon = 1;
  PutZipper(std::move(z));
  WALLog()->Debugf("copy %d(origin: %d) zipped bytes to buf", body.Buf().size(), origin);
  CompactMetrics()
      .build_body_cost
      ->WithLabelValues({std::string(point::String(body.Cat())),
                         std::string(point::String(body.Enc())), "gzip"})
      ->Observe(absl::ToDoubleSeconds(absl::Now() - start));
  return absl::OkStatus();
}

}  // namespace qv::gateway
