#pragma once
// Encode buffers of the uploads, kept in one process-wide pool: a record is
// encoded once, from the end of a buffer of exactly its size. A new buffer
// starts with room for 1 MiB; buffers above 8 MiB are not kept.

#include <cstdint>
#include <string>

#include "absl/status/statusor.h"
#include "feed/aggregate/aggrbatch.h"
#include "feed/aggregate/tsdata.h"

namespace qv::feed::aggr {

inline constexpr size_t kPooledBodyCapacity = 1 << 20;
inline constexpr size_t kMaxPooledBodyCapacity = 8 << 20;

// A pooled buffer whose length is size (0 for sizes below 1).
std::string GetMarshalBody(int64_t size);
// Gives the buffer back; empty-capacity and oversize buffers are dropped.
void PutMarshalBody(std::string buffer);

// A pooled buffer holding the record's encoding; null records are
// "metric batch is nil" and "tail sampling package is nil".
absl::StatusOr<std::string> MarshalBatchsWithPool(const aggregate::Batchs* record);
absl::StatusOr<std::string> MarshalDataPacketWithPool(const aggregate::DataPacket* record);

}  // namespace qv::feed::aggr
