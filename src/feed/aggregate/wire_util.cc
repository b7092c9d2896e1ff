/*
 * Holds the wire helpers shared by the record codecs of two schemas. The read helpers check the
 * wire type, read through point::wire::Reader and translate the reader's errors with Own, so that
 * a caller gets the errors of its own schema. Packed doubles are sized, written backwards, read,
 * printed and compared here as well.
 */
#include "feed/aggregate/wire_util.h"

#include <cstring>

#include "absl/strings/str_format.h"
#include "base/go_float.h"
#include "feed/aggregate/errors.h"
#include "point/errors.h"

namespace qv::feed::aggregate::internal {

using point::wire::Reader;
using point::wire::Tag;

// Translates the three errors that exist once per schema. Everything else, such as an unexpected
// end of input, passes through unchanged.
absl::Status Own(Schema schema, const absl::Status& s) {
  const bool batch = schema == Schema::kAggrbatch;
  if (s == point::ErrIntegerOverflow()) {
    return batch ? ErrIntegerOverflowAggrbatch() : ErrIntegerOverflowTsdata();
  }
  if (s == point::ErrNegativeLength()) {
    return batch ? ErrNegativeLengthAggrbatch() : ErrNegativeLengthTsdata();
  }
  if (s == point::ErrUnexpectedEndOfGroup()) {
    return batch ? ErrUnexpectedEndOfGroupAggrbatch() : ErrUnexpectedEndOfGroupTsdata();
  }
  return s;
}

absl::Status ReadTag(Schema schema, Reader& r, std::string_view data, const char* message,
                     Tag* tag) {
  tag->field = 1;  // stays positive when the key itself cannot be read
  tag->wire_type = 0;
  absl::Status s = r.ReadTag(message, tag);
  if (s.ok()) return s;
  // A field number of zero or less gets a message of its own, unless the key marks a group end,
  // which keeps the reader's error. Since field was preset to 1, arriving here means that the key
  // itself was readable.
  if (tag->field <= 0 && tag->wire_type != point::wire::kEndGroup) {
    // Reads the key again from where the tag starts, because the message prints the whole key and
    // not just its low three bits.
    Reader again(data.substr(tag->start));
    uint64_t key = 0;
    (void)again.ReadVarint(&key);
    return absl::InvalidArgumentError(
        absl::StrFormat("proto: %s: illegal tag %d (wire type %d)", message, tag->field, key));
  }
  return Own(schema, s);
}

size_t PackedDoublesSize(const std::vector<double>& v) {
  // Two doubles give a run of 16 bytes, plus one byte each for length and key.
  return v.empty() ? 0 : point::wire::SizeBytesField(8 * v.size());
}

void WritePackedDoubles(point::wire::BackWriter& w, uint8_t key, const std::vector<double>& v) {
  if (v.empty()) return;
  // Everything is reversed for the backward writer: last value first, then the length, then the
  // key.
  for (auto it = v.rbegin(); it != v.rend(); ++it) {
    uint64_t bits;
    std::memcpy(&bits, &*it, sizeof bits);
    w.Fixed64(bits);
  }
  w.Varint(8 * v.size());
  w.Byte(key);
}

namespace {
double FromBits(const char* p) {
  uint64_t bits = 0;
  // Assembles the value with the lowest byte first, whatever the byte order of the machine. The
  // cast to uint8_t comes first because char may be signed, and a byte like 0xff would otherwise
  // spread ones over the higher bits.
  for (int i = 0; i < 8; i++) bits |= static_cast<uint64_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
}  // namespace

absl::Status ReadDoubles(Schema schema, Reader& r, const Tag& tag, const char* member,
                         std::vector<double>* out) {
  // Accepts both encodings of a repeated double: one value per tag here, or a packed run below.
  // Both append, so they may be mixed in one message.
  if (tag.wire_type == point::wire::kFixed64) {
    uint64_t bits;
    QV_AGG_RETURN_IF_ERROR(schema, r.ReadFixed64(&bits));
    double d;
    std::memcpy(&d, &bits, sizeof d);
    out->push_back(d);
    return absl::OkStatus();
  }
  if (tag.wire_type != point::wire::kBytes) return Reader::WrongWireType(tag, member);
  std::string_view run;
  QV_AGG_RETURN_IF_ERROR(schema, r.ReadBytes(&run));
  // A run that is not a whole number of doubles ends inside a value.
  if (run.size() % 8 != 0) return point::ErrUnexpectedEOF();
  // Reserves for the first run only. An exact reserve on each later run could force a reallocation
  // every time, where push_back grows in larger steps.
  if (out->empty()) out->reserve(run.size() / 8);
  for (size_t i = 0; i < run.size(); i += 8) out->push_back(FromBits(run.data() + i));
  return absl::OkStatus();
}

absl::Status ReadVarintMember(Schema schema, Reader& r, const Tag& tag, const char* member,
                              uint64_t* v) {
  if (tag.wire_type != point::wire::kVarint) return Reader::WrongWireType(tag, member);
  QV_AGG_RETURN_IF_ERROR(schema, r.ReadVarint(v));
  return absl::OkStatus();
}

// The view points into the reader's input, so a caller that keeps the bytes must copy them.
absl::Status ReadBytesMember(Schema schema, Reader& r, const Tag& tag, const char* member,
                             std::string_view* v) {
  if (tag.wire_type != point::wire::kBytes) return Reader::WrongWireType(tag, member);
  QV_AGG_RETURN_IF_ERROR(schema, r.ReadBytes(v));
  return absl::OkStatus();
}

std::string DoublesList(const std::vector<double>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); i++) {
    if (i > 0) out += ' ';
    base::AppendFloat(&out, v[i], 'g', -1);
  }
  out += ']';
  return out;
}

bool DoublesEqual(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    // Compares by value, not by bits: 0.0 equals -0.0, and a list holding NaN is not equal even to
    // itself.
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

}  // namespace qv::feed::aggregate::internal
