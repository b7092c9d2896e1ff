/*
 * Lends buffers from a shared free list and takes them back, dropping those that grew too large.
 */
#include "base/byte_buffer.h"

#include <algorithm>

#include "base/free_list.h"

namespace qv::base {
namespace {
FreeList<ByteBuffer>& Pool() {
  static auto* pool = new FreeList<ByteBuffer>(kMaxPooledBuffers);  // used until the process ends
  return *pool;
}
}  // namespace

size_t ByteBuffer::Skip(size_t n) {
  // The clamp keeps the read position within the data; otherwise Len() would wrap around.
  n = std::min(n, Len());
  read_pos_ += n;
  return n;
}

std::unique_ptr<ByteBuffer> GetBuffer() {
  std::unique_ptr<ByteBuffer> b = Pool().Get();
  if (b == nullptr) return std::make_unique<ByteBuffer>();
  // A pooled buffer may still hold its last user's bytes.
  b->Reset();
  return b;
}

void PutBuffer(std::unique_ptr<ByteBuffer> buffer) {
  if (buffer != nullptr && buffer->Cap() > kMaxPooledBufferBytes) return;  // freed here
  Pool().Put(std::move(buffer));
}

}  // namespace qv::base
