/*
 * Decodes protobuf wire data by moving one position through a byte view, with malformed input
 * reported as a status. A caller reads a tag, then the value its wire type calls for, or skips the
 * whole field. Varint and Advance hold the bounds and overflow checks the readers share; SkipLen
 * measures a field without interpreting it.
 */
#include "point/wire.h"

#include <cstdio>
#include <cstdlib>

#include "absl/strings/str_format.h"
#include "point/errors.h"

namespace qv::point::wire {

namespace {

// Reads a varint at data[*pos]: at most ten bytes, else the overflow error.
absl::Status Varint(std::string_view data, size_t* pos, uint64_t* v) {
  // Seven bits per byte, lowest group first: AC 02 gives 0x2C + (2 << 7) = 300. The tenth byte has
  // shift 63; an eleventh would need 70 and fails. On failure v is left alone, but pos may already
  // have moved.
  uint64_t x = 0;
  for (unsigned shift = 0;; shift += 7) {
    if (shift >= 64) return ErrIntegerOverflow();
    if (*pos >= data.size()) return ErrUnexpectedEOF();
    auto b = static_cast<uint8_t>(data[(*pos)++]);
    x |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (b < 0x80) break;
  }
  *v = x;
  return absl::OkStatus();
}

// Adds a signed length to a position; negative or overflowing ends are errors.
absl::Status Advance(size_t pos, uint64_t raw_len, int64_t* end) {
  // A raw length of 2^63 or more turns negative in this cast.
  auto len = static_cast<int64_t>(raw_len);
  if (len < 0) return ErrNegativeLength();
  int64_t e;
  if (__builtin_add_overflow(static_cast<int64_t>(pos), len, &e)) return ErrNegativeLength();
  *end = e;
  return absl::OkStatus();
}

// Length of the unknown field that starts at data[0], groups included.
absl::Status SkipLen(std::string_view data, int64_t* n) {
  size_t pos = 0;
  int depth = 0;
  while (pos < data.size()) {
    uint64_t key;
    QV_RETURN_IF_ERROR(Varint(data, &pos, &key));
    int wt = static_cast<int>(key & 7);
    // For the group markers next stays just behind the key, so the loop goes on with the fields
    // inside.
    int64_t next = static_cast<int64_t>(pos);
    switch (wt) {
      case kVarint: {
        uint64_t ignored;
        QV_RETURN_IF_ERROR(Varint(data, &pos, &ignored));
        next = static_cast<int64_t>(pos);
        break;
      }
      case kFixed64:
        next += 8;
        break;
      case kBytes: {
        uint64_t len;
        QV_RETURN_IF_ERROR(Varint(data, &pos, &len));
        QV_RETURN_IF_ERROR(Advance(pos, len, &next));
        break;
      }
      case kStartGroup:
        depth++;
        break;
      case kEndGroup:
        if (depth == 0) return ErrUnexpectedEndOfGroup();
        depth--;
        break;
      case kFixed32:
        next += 4;
        break;
      default:
        return absl::InvalidArgumentError(absl::StrFormat("proto: illegal wireType %d", wt));
    }
    // At depth 0 the field is complete. Its end may still lie past the data, which Skip checks;
    // inside a group the loop checks before it goes on.
    if (depth == 0) {
      *n = next;
      return absl::OkStatus();
    }
    if (next > static_cast<int64_t>(data.size())) break;
    pos = static_cast<size_t>(next);
  }
  return ErrUnexpectedEOF();
}

}  // namespace

void BackWriter::BufferTooShort() {
  std::fputs("point: buffer shorter than the message size\n", stderr);
  std::abort();
}

absl::Status Reader::ReadTag(const char* message, Tag* tag) {
  tag->start = pos_;
  uint64_t key;
  QV_RETURN_IF_ERROR(Varint(data_, &pos_, &key));
  // Field numbers from 2^31 to 2^32 - 1 turn negative here and fail the check below.
  tag->field = static_cast<int32_t>(static_cast<uint32_t>(key >> 3));
  tag->wire_type = static_cast<int>(key & 7);
  if (tag->wire_type == kEndGroup) {
    return absl::InvalidArgumentError(
        absl::StrFormat("proto: %s: wiretype end group for non-group", message));
  }
  if (tag->field <= 0) {
    return absl::InvalidArgumentError(absl::StrFormat("proto: %s: illegal tag %d (wire type %d)",
                                                      message, tag->field, tag->wire_type));
  }
  return absl::OkStatus();
}

absl::Status Reader::WrongWireType(const Tag& tag, const char* member) {
  return absl::InvalidArgumentError(
      absl::StrFormat("proto: wrong wireType = %d for field %s", tag.wire_type, member));
}

absl::Status Reader::ReadVarint(uint64_t* v) { return Varint(data_, &pos_, v); }

absl::Status Reader::ReadFixed64(uint64_t* v) {
  // Needs pos_ within the data, since the unsigned difference would wrap otherwise.
  if (data_.size() - pos_ < 8) return ErrUnexpectedEOF();
  uint64_t x = 0;
  // Shifts read the bytes as little-endian, whatever the byte order of the host.
  for (int i = 0; i < 8; i++)
    x |= static_cast<uint64_t>(static_cast<uint8_t>(data_[pos_ + i])) << (8 * i);
  pos_ += 8;
  *v = x;
  return absl::OkStatus();
}

// The view points into the reader's input, not a copy, so it lasts only as long as those bytes.
absl::Status Reader::ReadBytes(std::string_view* v) {
  uint64_t len;
  QV_RETURN_IF_ERROR(Varint(data_, &pos_, &len));
  int64_t end;
  QV_RETURN_IF_ERROR(Advance(pos_, len, &end));
  if (end > static_cast<int64_t>(data_.size())) return ErrUnexpectedEOF();
  *v = data_.substr(pos_, static_cast<size_t>(end) - pos_);
  pos_ = static_cast<size_t>(end);
  return absl::OkStatus();
}

absl::Status Reader::Skip(const Tag& tag, std::string* keep) {
  int64_t n;
  // Measured from the tag's start rather than from pos_, so keep receives the key along with the
  // value, byte for byte.
  QV_RETURN_IF_ERROR(SkipLen(data_.substr(tag.start), &n));
  int64_t end;
  if (__builtin_add_overflow(static_cast<int64_t>(tag.start), n, &end)) return ErrNegativeLength();
  if (end > static_cast<int64_t>(data_.size())) return ErrUnexpectedEOF();
  if (keep != nullptr) keep->append(data_.substr(tag.start, static_cast<size_t>(end) - tag.start));
  pos_ = static_cast<size_t>(end);
  return absl::OkStatus();
}

absl::Status Reader::Finish() const {
  return pos_ > data_.size() ? ErrUnexpectedEOF() : absl::OkStatus();
}

}  // namespace qv::point::wire
