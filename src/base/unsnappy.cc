/*
 * Decodes one snappy block into the caller's string, checking its declared length against the
 * limit before sizing the buffer.
 */
#include <snappy.h>

#include "base/decompress.h"

namespace qv::base {

absl::Status UnSnappy(std::string_view block, std::string* out, size_t max_out) {
  out->clear();
  size_t n = 0;
  if (!snappy::GetUncompressedLength(block.data(), block.size(), &n)) {
    return absl::DataLossError("snappy: corrupt input");
  }
  if (n > max_out) return BodyTooLargeError();
  out->resize(n);
  if (!snappy::RawUncompress(block.data(), block.size(), out->data())) {
    // Drops partly written bytes, so this failure leaves the output empty like the others.
    out->clear();
    return absl::DataLossError("snappy: corrupt input");
  }
  return absl::OkStatus();
}

}  // namespace qv::base
