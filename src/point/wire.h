#pragma once
// Low-level protobuf wire helpers of the point codec: exact sizes, a writer
// that fills a buffer from its end towards its front, and a reader whose
// errors carry the fixed texts callers and peers rely on.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace qv::point::wire {

enum WireType : int {
  kVarint = 0,
  kFixed64 = 1,
  kBytes = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5
};

inline size_t SizeVarint(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    n++;
  }
  return n;
}
// Key byte plus length prefix plus payload of a length-delimited member.
inline size_t SizeBytesField(size_t len) { return 1 + SizeVarint(len) + len; }

// Writes backwards: every call puts its bytes in front of what is already
// written. The caller owes room for the message's exact Size; a buffer that is
// too short stops the process rather than letting it write in front of the
// buffer.
class BackWriter {
 public:
  BackWriter(char* begin, char* end) : begin_(begin), end_(end), p_(end) {}

  void Byte(uint8_t b) {
    Reserve(1);
    *--p_ = static_cast<char>(b);
  }
  void Varint(uint64_t v) {
    size_t n = SizeVarint(v);
    Reserve(n);
    p_ -= n;
    char* q = p_;
    while (v >= 0x80) {
      *q++ = static_cast<char>(v | 0x80);
      v >>= 7;
    }
    *q = static_cast<char>(v);
  }
  void Fixed64(uint64_t v) {
    Reserve(8);
    p_ -= 8;
    for (int i = 0; i < 8; i++) p_[i] = static_cast<char>(v >> (8 * i));
  }
  void Raw(std::string_view s) {
    Reserve(s.size());
    p_ -= s.size();
    if (!s.empty()) std::memcpy(p_, s.data(), s.size());
  }
  // Key, length and payload of a length-delimited member.
  void BytesField(uint8_t key, std::string_view s) {
    Raw(s);
    Varint(s.size());
    Byte(key);
  }
  size_t Written() const { return static_cast<size_t>(end_ - p_); }

 private:
  void Reserve(size_t n) const {
    if (static_cast<size_t>(p_ - begin_) < n) BufferTooShort();
  }
  [[noreturn]] static void BufferTooShort();

  char* begin_;
  char* end_;
  char* p_;
};

// Writes a nested message through its WriteBack and frames it with length and key.
template <typename M>
void NestedField(BackWriter& w, uint8_t key, const M& m) {
  size_t before = w.Written();
  m.WriteBack(w);
  w.Varint(w.Written() - before);
  w.Byte(key);
}

struct Tag {
  int32_t field;
  int wire_type;
  size_t start;  // position of the key's first byte
};

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  bool AtEnd() const { return pos_ >= data_.size(); }

  // Reads a key; message names the record in the end-group and illegal-tag errors.
  absl::Status ReadTag(const char* message, Tag* tag);
  // The wrong-wire-type error naming the record member.
  static absl::Status WrongWireType(const Tag& tag, const char* member);

  absl::Status ReadVarint(uint64_t* v);
  absl::Status ReadFixed64(uint64_t* v);
  absl::Status ReadBytes(std::string_view* v);  // length-delimited payload, not copied
  // Skips the field whose key is at tag.start, groups included; with keep set,
  // the skipped bytes are appended to it.
  absl::Status Skip(const Tag& tag, std::string* keep = nullptr);
  // The final check once the loop ended: the position must be the end.
  absl::Status Finish() const;

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

}  // namespace qv::point::wire

#ifndef QV_RETURN_IF_ERROR
#define QV_RETURN_IF_ERROR(expr)             \
  do {                                       \
    absl::Status qv_status_ = (expr);        \
    if (!qv_status_.ok()) return qv_status_; \
  } while (0)
#endif
