/*
 * Encodes records into strings recycled through a shared free list. The encoder asks the getter
 * for a string of the record's exact size, fills it and hands it to the caller, who gives it back
 * through PutMarshalBody once the bytes are no longer needed.
 */
#include "feed/aggr/marshal_pool.h"

#include <memory>

#include "absl/strings/str_cat.h"
#include "base/free_list.h"

namespace qv::feed::aggr {

namespace {

base::FreeList<std::string>& Pool() {
  // Allocated once and not deleted, so the pool stays usable while other static objects are
  // destroyed.
  static auto* pool = new base::FreeList<std::string>();
  return *pool;
}

template <typename T>
absl::StatusOr<std::string> MarshalWithPool(const T* record, const char* nil_error) {
  if (record == nullptr) return absl::InvalidArgumentError(nil_error);
  size_t size = record->Size();
  std::string buf = GetMarshalBody(static_cast<int64_t>(size));
  size_t n = record->MarshalToSizedBuffer(buf.data(), buf.size());
  if (n != size) {
    PutMarshalBody(std::move(buf));
    return absl::InternalError(absl::StrCat("encoded ", n, " bytes of ", size));
  }
  return buf;
}

}  // namespace

std::string GetMarshalBody(int64_t size) {
  std::unique_ptr<std::string> pooled = Pool().Get();
  std::string buf;
  if (pooled) {
    buf = std::move(*pooled);
  } else {
    buf.reserve(kPooledBodyCapacity);
  }
  // Sizes below 1 must be caught before the cast: -1 as size_t would ask for an enormous string.
  buf.resize(size < 1 ? 0 : static_cast<size_t>(size));
  return buf;
}

void PutMarshalBody(std::string buffer) {
  if (buffer.capacity() == 0 || buffer.capacity() > kMaxPooledBodyCapacity) return;
  buffer.clear();
  Pool().Put(std::make_unique<std::string>(std::move(buffer)));
}

absl::StatusOr<std::string> MarshalBatchsWithPool(const aggregate::Batchs* record) {
  return MarshalWithPool(record, "metric batch is nil");
}

absl::StatusOr<std::string> MarshalDataPacketWithPool(const aggregate::DataPacket* record) {
  return MarshalWithPool(record, "tail sampling package is nil");
}

}  // namespace qv::feed::aggr
