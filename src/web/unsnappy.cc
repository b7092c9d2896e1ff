#include <snappy.h>

#include "web/decompress.h"

namespace qv::web {
namespace {

// The longest expansion snappy's format allows: a three-byte copy element
// yields at most 64 bytes.
constexpr size_t kMaxExpansionPer3Bytes = 64;

absl::Status Corrupt() { return absl::DataLossError("snappy: corrupt input"); }

}  // namespace

absl::Status UnSnappy(std::string_view block, std::string* out, size_t max_out, BudgetHold* hold) {
  out->clear();
  size_t n = 0;
  if (!snappy::GetUncompressedLength(block.data(), block.size(), &n)) return Corrupt();
  if (n > max_out) return BodyTooLargeError();
  if (n / kMaxExpansionPer3Bytes > block.size() / 3 + 1) return Corrupt();
  if (hold != nullptr && !hold->Grow(static_cast<int64_t>(n), kBodyBudgetWait)) {
    return BudgetExhaustedError();
  }
  out->resize(n);
  if (!snappy::RawUncompress(block.data(), block.size(), out->data())) {
    out->clear();
    return Corrupt();
  }
  return absl::OkStatus();
}

}  // namespace qv::web
