#pragma once
// Pieces shared by the hand-written codecs of the two schema files, over the
// point codec's wire reader and backward writer.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "point/wire.h"

namespace qv::feed::aggregate::internal {

enum class Schema { kAggrbatch, kTsdata };

// The schema's own value in place of the point codec's fixed error of the
// same text; any other status as it is.
absl::Status Own(Schema schema, const absl::Status& s);

// Reads a key. The illegal-tag error shows the whole key value, as the
// generated decoders of these files word it.
absl::Status ReadTag(Schema schema, point::wire::Reader& r, std::string_view data,
                     const char* message, point::wire::Tag* tag);

inline size_t VarintFieldSize(uint64_t v) { return 1 + point::wire::SizeVarint(v); }
inline size_t StringFieldSize(std::string_view s) {
  return s.empty() ? 0 : point::wire::SizeBytesField(s.size());
}
inline void WriteVarintField(point::wire::BackWriter& w, uint8_t key, uint64_t v) {
  if (v == 0) return;
  w.Varint(v);
  w.Byte(key);
}
inline void WriteStringField(point::wire::BackWriter& w, uint8_t key, std::string_view s) {
  if (!s.empty()) w.BytesField(key, s);
}

// Packed repeated doubles: one key, the length 8n, n little-endian values.
size_t PackedDoublesSize(const std::vector<double>& v);
void WritePackedDoubles(point::wire::BackWriter& w, uint8_t key, const std::vector<double>& v);
// Appends what one field holds: a packed run (wire type 2) or one double
// (wire type 1); any other wire type is the member's wrong-wire-type error.
absl::Status ReadDoubles(Schema schema, point::wire::Reader& r, const point::wire::Tag& tag,
                         const char* member, std::vector<double>* out);

absl::Status ReadVarintMember(Schema schema, point::wire::Reader& r, const point::wire::Tag& tag,
                              const char* member, uint64_t* v);
absl::Status ReadBytesMember(Schema schema, point::wire::Reader& r, const point::wire::Tag& tag,
                             const char* member, std::string_view* v);

// Debug texts: doubles in %v form separated by blanks, "[0.5 0.99]".
std::string DoublesList(const std::vector<double>& v);
bool DoublesEqual(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace qv::feed::aggregate::internal

#define QV_AGG_RETURN_IF_ERROR(schema, expr)                                                       \
  do {                                                                                             \
    absl::Status qv_agg_status_ = (expr);                                                          \
    if (!qv_agg_status_.ok()) return ::qv::feed::aggregate::internal::Own(schema, qv_agg_status_); \
  } while (0)
