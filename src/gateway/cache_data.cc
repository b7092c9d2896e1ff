/*
 * Writes and reads the stored record in protobuf wire format by hand. Encoding takes two passes:
 * Size computes the exact length, then the fields are written forwards in rising field order
 * without further bounds checks, so both passes must leave out the same zero and empty fields.
 * Decoding goes tag by tag through a bounds-checked reader, merges known fields into the record
 * and steps over unknown ones. Headers are nested messages with their own size, encode and decode
 * steps, which the record's methods call.
 */
#include "gateway/cache_data.h"

#include <cstring>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/go_quote.h"

namespace qv::gateway {
namespace {

// A tag is field number << 3 | wire type: Payload is field 3 with wire type 2, 3 << 3 | 2 = 0x1A.
// These tags are below 0x80 and take one byte, which the size computations count as a plain 1. A
// field number above 15 would need two.
constexpr uint8_t kTagCategory = 0x08;
constexpr uint8_t kTagPayloadType = 0x10;
constexpr uint8_t kTagPayload = 0x1A;
constexpr uint8_t kTagPts = 0x20;
constexpr uint8_t kTagRawLen = 0x28;
constexpr uint8_t kTagHeaders = 0x32;
constexpr uint8_t kTagDynURL = 0x3A;
constexpr uint8_t kTagPkgTime = 0x40;
// Tags inside a header message, where field numbers start again at 1.
constexpr uint8_t kTagKey = 0x0A;
constexpr uint8_t kTagValue = 0x12;

absl::Status ErrUnexpectedEOF() { return absl::DataLossError("unexpected EOF"); }
absl::Status ErrIntOverflow() { return absl::DataLossError("proto: integer overflow"); }
absl::Status ErrInvalidLength() {
  return absl::DataLossError("proto: negative length found during unmarshaling");
}

// Seven bits fit in a byte, so 127 takes 1 byte and 128 takes 2; zero still takes 1. A negative
// int32 widened to 64 bits takes 10.
size_t VarintLen(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Signed 32-bit fields go on the wire sign-extended to 64 bits.
uint64_t Wide(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }

// Tag, length prefix and content: 200 bytes take 1 + 2 + 200 = 203.
size_t BytesFieldLen(size_t len) { return 1 + VarintLen(len) + len; }

// Writes forwards from a start position; the callers have checked the room.
class Out {
 public:
  explicit Out(char* p) : p_(p) {}
  void Byte(uint8_t b) { *p_++ = static_cast<char>(b); }
  void Varint(uint64_t v) {
    while (v >= 0x80) {
      // The cast keeps the low eight bits and the top one marks that more follow: 300 is written
      // as 0xAC 0x02.
      Byte(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    Byte(static_cast<uint8_t>(v));
  }
  void Bytes(uint8_t tag, std::string_view s) {
    Byte(tag);
    Varint(s.size());
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!s.empty()) std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  void VarintField(uint8_t tag, uint64_t v) {
    Byte(tag);
    Varint(v);
  }
  char* pos() const { return p_; }

 private:
  char* p_;
};

// Writes the header's content without its own tag and length, which the caller supplies. It must
// skip the same empty strings as HTTPHeader::Size, since the length prefix comes from there.
void EncodeHeader(const HTTPHeader& h, Out* out) {
  if (!h.Key.empty()) out->Bytes(kTagKey, h.Key);
  if (!h.Value.empty()) out->Bytes(kTagValue, h.Value);
}

// Reads the wire format with the error texts stored records were checked
// against.
class In {
 public:
  // Keeps a view, and Delimited returns parts of it, so the input must outlive both the reader and
  // those results.
  explicit In(std::string_view data) : d_(data) {}
  bool Done() const { return i_ >= d_.size(); }
  size_t pos() const { return i_; }
  void Seek(size_t i) { i_ = i; }

  absl::StatusOr<uint64_t> Varint() {
    uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
      // The shift goes 0, 7, ... 63, 70, so ten bytes are accepted and an eleventh is refused.
      // This test comes before the end-of-data test, so ten continuation bytes at the end of the
      // input report overflow and not EOF.
      if (shift >= 64) return ErrIntOverflow();
      if (i_ >= d_.size()) return ErrUnexpectedEOF();
      uint8_t b = static_cast<uint8_t>(d_[i_++]);
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (b < 0x80) return v;
    }
  }

  // A length-delimited value.
  absl::StatusOr<std::string_view> Delimited() {
    absl::StatusOr<uint64_t> n = Varint();
    if (!n.ok()) return n.status();
    int64_t len = static_cast<int64_t>(*n);
    // A length with the top bit set turns negative as a signed number and gets its own error text.
    if (len < 0) return ErrInvalidLength();
    // Compared with what is left instead of adding len to i_, which could wrap. The subtraction
    // holds because i_ does not pass the end of the data.
    if (static_cast<uint64_t>(len) > d_.size() - i_) return ErrUnexpectedEOF();
    std::string_view v = d_.substr(i_, static_cast<size_t>(len));
    i_ += static_cast<size_t>(len);
    return v;
  }

  // Skips one unknown field whose tag starts at the current position,
  // nested groups included.
  absl::Status Skip() {
    // Number of groups still open. The loop ends after the first complete field at depth 0, so a
    // plain field takes one round and a group runs until its matching end tag.
    int depth = 0;
    while (true) {
      absl::StatusOr<uint64_t> tag = Varint();
      if (!tag.ok()) return tag.status();
      int wire = static_cast<int>(*tag & 7);
      switch (wire) {
        case 0:
          if (absl::StatusOr<uint64_t> v = Varint(); !v.ok()) return v.status();
          break;
        case 1:
          if (absl::Status s = Advance(8); !s.ok()) return s;
          break;
        case 2:
          if (absl::StatusOr<std::string_view> v = Delimited(); !v.ok()) return v.status();
          break;
        case 3:
          ++depth;
          break;
        case 4:
          // Can be met on the first tag alone, since the loop returns as soon as the depth is back
          // at 0. ReadTag refuses such a tag before SkipFrom is called.
          if (depth == 0) return absl::DataLossError("proto: unexpected end of group");
          --depth;
          break;
        case 5:
          if (absl::Status s = Advance(4); !s.ok()) return s;
          break;
        default:
          return absl::DataLossError(absl::StrFormat("proto: illegal wireType %d", wire));
      }
      if (depth == 0) return absl::OkStatus();
    }
  }

 private:
  absl::Status Advance(size_t n) {
    // Same form as in Delimited: n is compared with the rest, so nothing is added before the
    // check.
    if (n > d_.size() - i_) return ErrUnexpectedEOF();
    i_ += n;
    return absl::OkStatus();
  }

  std::string_view d_;
  size_t i_ = 0;
};

struct Tag {
  int field;
  int wire;
};

// Reads a tag and refuses those no message of this record may carry.
absl::StatusOr<Tag> ReadTag(In* in, std::string_view message) {
  absl::StatusOr<uint64_t> t = in->Varint();
  if (!t.ok()) return t.status();
  int64_t field = static_cast<int64_t>(*t >> 3);
  int wire = static_cast<int>(*t & 7);
  // Comes before the check of the field number, so a group end is reported as such whatever its
  // number.
  if (wire == 4) {
    return absl::DataLossError(
        absl::StrFormat("proto: %s: wiretype end group for non-group", message));
  }
  // The shifted value has at most 61 bits and cannot be negative, so the lower bound catches field
  // 0. The upper bound makes the cast to int below exact.
  if (field <= 0 || field > INT32_MAX) {
    return absl::DataLossError(absl::StrFormat("proto: %s: illegal tag %d (wire type %d)", message,
                                               static_cast<int32_t>(field),
                                               static_cast<int32_t>(*t)));
  }
  return Tag{static_cast<int>(field), wire};
}

// A known field number with another wire type is an error; it is not skipped like an unknown
// field.
absl::Status WrongWire(int wire, std::string_view field) {
  return absl::DataLossError(absl::StrFormat("proto: wrong wireType = %d for field %s", wire, field));
}

// Skips the unknown field whose tag began at `start`.
absl::Status SkipFrom(In* in, size_t start) {
  // ReadTag has already consumed the tag, but Skip reads it again to learn the wire type, so the
  // reader goes back first.
  in->Seek(start);
  return in->Skip();
}

std::string GoBytes(std::string_view b) {
  std::string out = "[";
  for (size_t i = 0; i < b.size(); ++i) {
    if (i > 0) out += ' ';
    // The cast to unsigned makes a byte print as 0 to 255; the bytes 1 and 2 give "[1 2]".
    absl::StrAppend(&out, static_cast<uint8_t>(b[i]));
  }
  return out + "]";
}

std::string GoBytesLiteral(std::string_view b) {
  std::string out = "[]byte{";
  for (size_t i = 0; i < b.size(); ++i) {
    if (i > 0) out += ", ";
    absl::StrAppend(&out, absl::StrFormat("0x%x", static_cast<uint8_t>(b[i])));
  }
  return out + "}";
}

}  // namespace

// 0 for a header with neither key nor value. The record still writes such a header, as a tag and a
// zero length.
size_t HTTPHeader::Size() const {
  size_t n = 0;
  if (!Key.empty()) n += BytesFieldLen(Key.size());
  if (!Value.empty()) n += BytesFieldLen(Value.size());
  return n;
}

absl::StatusOr<size_t> HTTPHeader::MarshalToSizedBuffer(std::span<char> buf) const {
  size_t n = Size();
  if (buf.size() < n) return absl::InvalidArgumentError("proto: buffer too small");
  // Starts n bytes before the end, so a longer buffer keeps its leading bytes untouched.
  Out out(buf.data() + (buf.size() - n));
  EncodeHeader(*this, &out);
  return n;
}

// Merges like the record's Unmarshal: an absent key or value keeps what was there, and of repeated
// ones the last wins. Strings read before an error stay changed.
absl::Status HTTPHeader::Unmarshal(std::string_view data) {
  In in(data);
  while (!in.Done()) {
    size_t start = in.pos();
    absl::StatusOr<Tag> tag = ReadTag(&in, "HTTPHeader");
    if (!tag.ok()) return tag.status();
    // Both fields are strings and differ only in their target and in the name used in errors.
    if (tag->field == 1 || tag->field == 2) {
      const char* name = tag->field == 1 ? "Key" : "Value";
      if (tag->wire != 2) return WrongWire(tag->wire, name);
      absl::StatusOr<std::string_view> v = in.Delimited();
      if (!v.ok()) return v.status();
      (tag->field == 1 ? Key : Value).assign(*v);
    } else if (absl::Status s = SkipFrom(&in, start); !s.ok()) {
      return s;
    }
  }
  return absl::OkStatus();
}

std::string HTTPHeader::String() const {
  return absl::StrCat("&HTTPHeader{Key:", Key, ",Value:", Value, ",}");
}

std::string HTTPHeader::GoString() const {
  return absl::StrCat("&halvern.HTTPHeader{Key: ", base::Quote(Key), ",\nValue: ", base::Quote(Value),
                      ",\n}");
}

CacheData& CacheData::operator=(const CacheData& other) {
  if (this == &other) return *this;
  Headers = other.Headers;
  DynURL = other.DynURL;
  Category = other.Category;
  PayloadType = other.PayloadType;
  Pts = other.Pts;
  RawLen = other.RawLen;
  PkgTime = other.PkgTime;
  // Copies the bytes even when the other record merely borrows them, so the new record does not
  // depend on that buffer. The declared copy operations also suppress the implicit moves, so
  // moving a record copies it.
  SetPayload(other.payload_);
  return *this;
}

void CacheData::SetPayloadView(std::string_view bytes) {
  // `bytes` must therefore not point into this record's own copy, which is dropped here.
  owned_.clear();
  payload_ = bytes;
}

void CacheData::SetPayload(std::string_view bytes) {
  // Copying before the swap lets `bytes` refer to the payload held so far. The view is taken from
  // owned_ after the swap, because a short string keeps its characters inside the string object
  // itself.
  std::string copy(bytes);
  owned_.swap(copy);
  payload_ = owned_;
}

void CacheData::Reset() {
  Headers.clear();
  DynURL.clear();
  Category = PayloadType = Pts = RawLen = 0;
  PkgTime = 0;
  owned_.clear();
  payload_ = {};
}

// Must count just what MarshalToSizedBuffer writes. Zero and empty fields cost nothing; a
// PayloadType of -1 costs 1 + 10 = 11 bytes.
size_t CacheData::Size() const {
  size_t n = 0;
  if (Category != 0) n += 1 + VarintLen(Wide(Category));
  if (PayloadType != 0) n += 1 + VarintLen(Wide(PayloadType));
  if (!payload_.empty()) n += BytesFieldLen(payload_.size());
  if (Pts != 0) n += 1 + VarintLen(Wide(Pts));
  if (RawLen != 0) n += 1 + VarintLen(Wide(RawLen));
  // Counted even when the header is empty (2 bytes), so the number of headers survives a round
  // trip.
  for (const HTTPHeader& h : Headers) n += BytesFieldLen(h.Size());
  if (!DynURL.empty()) n += BytesFieldLen(DynURL.size());
  if (PkgTime != 0) n += 1 + VarintLen(PkgTime);
  return n;
}

absl::StatusOr<size_t> CacheData::MarshalTo(std::span<char> buf) const {
  size_t n = Size();
  if (buf.size() < n) return absl::InvalidArgumentError("proto: buffer too small");
  // Cutting the buffer to n bytes makes its tail the whole of it, so the encoding begins at the
  // front.
  return MarshalToSizedBuffer(buf.first(n));
}

absl::StatusOr<size_t> CacheData::MarshalToSizedBuffer(std::span<char> buf) const {
  size_t n = Size();
  if (buf.size() < n) return absl::InvalidArgumentError("proto: buffer too small");
  Out out(buf.data() + (buf.size() - n));
  if (Category != 0) out.VarintField(kTagCategory, Wide(Category));
  if (PayloadType != 0) out.VarintField(kTagPayloadType, Wide(PayloadType));
  if (!payload_.empty()) out.Bytes(kTagPayload, payload_);
  if (Pts != 0) out.VarintField(kTagPts, Wide(Pts));
  if (RawLen != 0) out.VarintField(kTagRawLen, Wide(RawLen));
  for (const HTTPHeader& h : Headers) {
    out.Byte(kTagHeaders);
    // The length goes out before the content, so it is computed from Size and not measured while
    // writing.
    out.Varint(h.Size());
    EncodeHeader(h, &out);
  }
  if (!DynURL.empty()) out.Bytes(kTagDynURL, DynURL);
  if (PkgTime != 0) out.VarintField(kTagPkgTime, PkgTime);
  return n;
}

std::string CacheData::Marshal() const {
  // The string has exactly the size needed, so the one error the encoder can return cannot occur
  // and its result is dropped.
  std::string out(Size(), '\0');
  (void)MarshalToSizedBuffer(std::span<char>(out.data(), out.size()));
  return out;
}

// Fields are stored as they are read, so after an error the record holds a mix of old and new
// values. Empty input succeeds and changes nothing.
absl::Status CacheData::Unmarshal(std::string_view data) {
  In in(data);
  while (!in.Done()) {
    size_t start = in.pos();
    absl::StatusOr<Tag> tag = ReadTag(&in, "CacheData");
    if (!tag.ok()) return tag.status();
    // Describes a varint field by its name for errors and its target; one of the two pointers is
    // set. A null name means that the tag is not one of these fields.
    struct VarintField {
      const char* name;
      int32_t* i32;
      uint32_t* u32;
    };
    VarintField vf{nullptr, nullptr, nullptr};
    switch (tag->field) {
      case 1: vf = {"Category", &Category, nullptr}; break;
      case 2: vf = {"PayloadType", &PayloadType, nullptr}; break;
      case 4: vf = {"Pts", &Pts, nullptr}; break;
      case 5: vf = {"RawLen", &RawLen, nullptr}; break;
      case 8: vf = {"PkgTime", nullptr, &PkgTime}; break;
      default: break;
    }
    if (vf.name != nullptr) {
      if (tag->wire != 0) return WrongWire(tag->wire, vf.name);
      absl::StatusOr<uint64_t> v = in.Varint();
      if (!v.ok()) return v.status();
      // Keeping the low 32 bits undoes the sign extension: the ten bytes of -1 read as 64 set
      // bits, and the low half is -1 again as an int32.
      uint32_t low = static_cast<uint32_t>(*v);
      if (vf.i32 != nullptr) *vf.i32 = static_cast<int32_t>(low);
      if (vf.u32 != nullptr) *vf.u32 = low;
      continue;
    }
    if (tag->field == 3 || tag->field == 6 || tag->field == 7) {
      const char* name = tag->field == 3 ? "Payload" : tag->field == 6 ? "Headers" : "DynURL";
      if (tag->wire != 2) return WrongWire(tag->wire, name);
      absl::StatusOr<std::string_view> v = in.Delimited();
      if (!v.ok()) return v.status();
      if (tag->field == 3) {
        // Copies, because the input belongs to the caller and may go away after the decode. A
        // repeated Payload replaces the earlier one.
        SetPayload(*v);
      } else if (tag->field == 7) {
        DynURL.assign(*v);
      } else {
        // Added before it is decoded, so a header that fails stays in the list with what was read
        // of it.
        Headers.emplace_back();
        if (absl::Status s = Headers.back().Unmarshal(*v); !s.ok()) return s;
      }
      continue;
    }
    if (absl::Status s = SkipFrom(&in, start); !s.ok()) return s;
  }
  return absl::OkStatus();
}

// Compares payloads by content, whether borrowed or owned, and headers in order: the same headers
// in another order are not equal.
bool CacheData::Equal(const CacheData& other) const {
  if (payload_ != other.payload_ || Headers.size() != other.Headers.size()) return false;
  for (size_t i = 0; i < Headers.size(); ++i) {
    if (!Headers[i].Equal(other.Headers[i])) return false;
  }
  return DynURL == other.DynURL && Category == other.Category &&
         PayloadType == other.PayloadType && Pts == other.Pts && RawLen == other.RawLen &&
         PkgTime == other.PkgTime;
}

// Prints the whole payload in decimal, up to four characters a byte, so the text of a full body is
// several times its size.
std::string CacheData::String() const {
  std::string headers = "[]*HTTPHeader{";
  for (const HTTPHeader& h : Headers) absl::StrAppend(&headers, h.String(), ",");
  headers += "}";
  return absl::StrCat("&CacheData{Category:", Category, ",PayloadType:", PayloadType,
                      ",Payload:", GoBytes(payload_), ",Pts:", Pts, ",RawLen:", RawLen,
                      ",Headers:", headers, ",DynURL:", DynURL, ",PkgTime:", PkgTime, ",}");
}

std::string CacheData::GoString() const {
  std::string out = "&halvern.CacheData{";
  absl::StrAppend(&out, "Payload: ", GoBytesLiteral(payload_), ",\n");
  // The headers line is left out when there are none; the other fields are printed even when zero
  // or empty.
  if (!Headers.empty()) {
    absl::StrAppend(&out, "Headers: []*halvern.HTTPHeader{");
    for (const HTTPHeader& h : Headers) absl::StrAppend(&out, h.GoString(), ", ");
    absl::StrAppend(&out, "},\n");
  }
  absl::StrAppend(&out, "DynURL: ", base::Quote(DynURL), ",\n", "Category: ", Category, ",\n",
                  "PayloadType: ", PayloadType, ",\n", "Pts: ", Pts, ",\n", "RawLen: ", RawLen,
                  ",\n", "PkgTime: ", PkgTime, ",\n}");
  return out;
}

}  // namespace qv::gateway
