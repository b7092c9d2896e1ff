#pragma once
// A growable byte buffer with a read position, and the process-wide pool of
// them into which the HTTP API reads request bodies. GetBuffer hands out an
// empty buffer (capacity kept from its last use); PutBuffer takes it back
// when its storage is at most kMaxPooledBufferBytes and the pool holds fewer
// than kMaxPooledBuffers, and frees it otherwise, so that one burst of large
// bodies does not stay resident. Neither the buffer nor views of its bytes
// may be used after PutBuffer.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace qv::base {

class ByteBuffer {
 public:
  void Write(std::string_view bytes) { data_.append(bytes); }
  // The bytes not read yet.
  std::string_view Unread() const { return std::string_view(data_).substr(read_pos_); }
  // Moves the read position forward by at most n bytes; returns how many.
  size_t Skip(size_t n);
  size_t Len() const { return data_.size() - read_pos_; }
  size_t Cap() const { return data_.capacity(); }
  // Length and read position back to 0; the storage stays.
  void Reset() {
    data_.clear();
    read_pos_ = 0;
  }
  // The whole storage, for readers that fill it directly.
  std::string& Bytes() { return data_; }

 private:
  std::string data_;
  size_t read_pos_ = 0;
};

inline constexpr size_t kMaxPooledBufferBytes = size_t{1} << 20;
inline constexpr size_t kMaxPooledBuffers = 64;

std::unique_ptr<ByteBuffer> GetBuffer();
void PutBuffer(std::unique_ptr<ByteBuffer> buffer);

}  // namespace qv::base
