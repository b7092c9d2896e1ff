#include "prom/remote_write.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "absl/strings/str_format.h"

namespace qv::prom {
namespace {

absl::Status UnexpectedEOF() { return absl::InvalidArgumentError("unexpected EOF"); }
absl::Status IntOverflow() { return absl::InvalidArgumentError("proto: integer overflow"); }
absl::Status NegativeLength() {
  return absl::InvalidArgumentError("proto: negative length found during unmarshaling");
}

// A reader over one message's bytes; `pos` may pass the end only through a
// skip, which its caller checks.
struct Wire {
  std::string_view data;
  size_t pos = 0;

  bool More() const { return pos < data.size(); }

  // Little-endian 7-bit groups; more than ten bytes overflow. Keys and
  // the lengths of labels take one byte: that case goes first.
  absl::Status Varint(uint64_t* out) {
    if (pos < data.size() && static_cast<uint8_t>(data[pos]) < 0x80) {
      *out = static_cast<uint8_t>(data[pos++]);
      return absl::OkStatus();
    }
    uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
      if (shift >= 64) return IntOverflow();
      if (pos >= data.size()) return UnexpectedEOF();
      const uint8_t b = static_cast<uint8_t>(data[pos++]);
      v |= uint64_t{b & 0x7fu} << shift;
      if (b < 0x80) break;
    }
    *out = v;
    return absl::OkStatus();
  }

  // A length-delimited field's bytes, checked against the data.
  absl::Status Bytes(std::string_view* out) {
    uint64_t raw = 0;
    if (absl::Status s = Varint(&raw); !s.ok()) return s;
    if (static_cast<int64_t>(raw) < 0) return NegativeLength();
    if (raw > data.size() - pos) return UnexpectedEOF();
    *out = data.substr(pos, raw);
    pos += raw;
    return absl::OkStatus();
  }

  // Passes the next byte when it is `key`, a key of one byte. The fields a
  // message expects are read this way without decoding their key; anything
  // else goes the general way, which gives the same result for these bytes.
  bool TakeKey(uint8_t key) {
    if (pos >= data.size() || static_cast<uint8_t>(data[pos]) != key) return false;
    ++pos;
    return true;
  }

  // A length-delimited field under the one-byte `key` whose length takes one
  // or two bytes and ends within the data, into *out. For anything else it
  // reads nothing and returns false: the general way reads it and gives any
  // error.
  bool KeyedBytes(uint8_t key, std::string_view* out) {
    const size_t left = data.size() - pos;
    if (left < 2 || static_cast<uint8_t>(data[pos]) != key) return false;
    size_t len = static_cast<uint8_t>(data[pos + 1]);
    size_t head = 2;
    if (len >= 0x80) {
      if (left < 3 || static_cast<uint8_t>(data[pos + 2]) >= 0x80) return false;
      len = (len & 0x7f) | size_t{static_cast<uint8_t>(data[pos + 2])} << 7;
      head = 3;
    }
    if (len > left - head) return false;
    // Within the data, as checked above: no call into substr's checks.
    *out = std::string_view(data.data() + pos + head, len);
    pos += head + len;
    return true;
  }

  // Skips the field that begins at `start` (its key already read).
  absl::Status Skip(size_t start) {
    absl::StatusOr<size_t> n = SkipField(data.substr(start));
    if (!n.ok()) return n.status();
    if (*n > data.size() - start) return UnexpectedEOF();
    pos = start + *n;
    return absl::OkStatus();
  }
};

// The byte of a key whose field number is below 16.
constexpr uint8_t KeyByte(int field, int wire_type) {
  return static_cast<uint8_t>(field << 3 | wire_type);
}

struct Key {
  int32_t field = 0;
  int wire_type = 0;
  uint64_t raw = 0;
};

// Reads a key and refuses end-group keys and field numbers below one.
inline absl::Status ReadKey(Wire& w, const char* message, Key* k) {
  if (absl::Status s = w.Varint(&k->raw); !s.ok()) return s;
  k->field = static_cast<int32_t>(k->raw >> 3);
  k->wire_type = static_cast<int>(k->raw & 7);
  if (k->wire_type == 4) {
    return absl::InvalidArgumentError(
        absl::StrFormat("proto: %s: wiretype end group for non-group", message));
  }
  if (k->field <= 0) {
    return absl::InvalidArgumentError(
        absl::StrFormat("proto: %s: illegal tag %d (wire type %d)", message, k->field, k->raw));
  }
  return absl::OkStatus();
}

absl::Status WrongWireType(int wire_type, const char* field) {
  return absl::InvalidArgumentError(
      absl::StrFormat("proto: wrong wireType = %d for field %s", wire_type, field));
}

// Slots are charged in steps of half what is charged already, this many at
// least, so a large body takes few charges and overshoots by half at most.
constexpr size_t kChargeStep = 1024;

// The next slot of a pool; null when the budget refuses its charge.
template <typename T>
T* NextSlot(Pool<T>& pool, web::BudgetHold* hold) {
  if (pool.used == pool.charged) {
    const size_t more = std::max(kChargeStep, pool.charged / 2);
    if (hold != nullptr &&
        !hold->Grow(static_cast<int64_t>(more * sizeof(T)), web::kBodyBudgetWait)) {
      return nullptr;
    }
    pool.charged += more;
    if (pool.slots.capacity() < pool.charged) pool.slots.reserve(pool.charged);
  }
  if (pool.used == pool.slots.size()) {
    pool.slots.emplace_back();
  } else {
    // Cleared when taken rather than at Reset, so the slot is written while
    // it is being decoded, not once more in a pass over the whole pool.
    pool.slots[pool.used] = T{};
  }
  return &pool.slots[pool.used++];
}

// The double whose eight little-endian bytes begin at p.
double LittleEndianDouble(const char* p) {
  uint64_t bits = 0;
  std::memcpy(&bits, p, 8);
  if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
  return std::bit_cast<double>(bits);
}

// A label as senders write it: the name, then the value, each under its
// one-byte key and a one-byte length, and nothing else, into *l. Reading it
// field by field gives the same; anything else is left to that.
bool UsualLabel(std::string_view data, Label* l) {
  const auto byte = [data](size_t i) { return static_cast<uint8_t>(data[i]); };
  if (data.size() < 4 || byte(0) != KeyByte(1, 2)) return false;
  const size_t name = byte(1);
  if (name >= 0x80 || data.size() < name + 4 || byte(name + 2) != KeyByte(2, 2)) return false;
  const size_t value = byte(name + 3);
  if (value >= 0x80 || data.size() != name + 4 + value) return false;
  l->Name = std::string_view(data.data() + 2, name);
  l->Value = std::string_view(data.data() + name + 4, value);
  return true;
}

// Labels as senders write them (UsualLabel's shape, under a key and a
// length of one byte each), one after another from w's position, into the
// pool's slots that are there and charged already; returns at the first
// field of another shape, or when those slots are taken, for the general
// way to go on. What each slot gets is what NextSlot and UsualLabel give it;
// the reads keep to locals, as the labels written could otherwise be the
// pool's or the reader's own counts to the compiler.
void TakeUsualLabels(Wire& w, Pool<Label>& labels) {
  const char* const data = w.data.data();
  const size_t size = w.data.size();
  Label* const slots = labels.slots.data() + labels.used;
  const size_t room = std::min(labels.slots.size(), labels.charged) - labels.used;
  size_t pos = w.pos, taken = 0;
  for (; taken < room && size - pos >= 2; ++taken) {
    const size_t len = static_cast<uint8_t>(data[pos + 1]);
    Label l;
    if (static_cast<uint8_t>(data[pos]) != KeyByte(1, 2) || len >= 0x80 || len > size - pos - 2 ||
        !UsualLabel(std::string_view(data + pos + 2, len), &l)) {
      break;
    }
    slots[taken] = l;
    pos += 2 + len;
  }
  labels.used += taken;
  w.pos = pos;
}

// A sample as senders write it: the value, then a timestamp of up to nine
// varint bytes (so it cannot overflow), and nothing else, into *s. Reading it
// field by field gives the same; anything else is left to that.
bool UsualSample(std::string_view data, Sample* s) {
  constexpr size_t kTimeKeyAt = 9;  // past the value's key and eight bytes
  if (data.size() < kTimeKeyAt + 2 || data.size() > kTimeKeyAt + 10 ||
      static_cast<uint8_t>(data[0]) != KeyByte(1, 1) ||
      static_cast<uint8_t>(data[kTimeKeyAt]) != KeyByte(2, 0)) {
    return false;
  }
  uint64_t ts = 0;
  unsigned shift = 0;
  for (size_t i = kTimeKeyAt + 1; i < data.size(); ++i, shift += 7) {
    const uint8_t b = static_cast<uint8_t>(data[i]);
    ts |= uint64_t{b & 0x7fu} << shift;
    if ((b < 0x80) != (i + 1 == data.size())) return false;
  }
  s->Value = LittleEndianDouble(data.data() + 1);
  s->Timestamp = static_cast<int64_t>(ts);
  return true;
}

template <typename T>
void ResetPool(Pool<T>& pool) {
  pool.used = pool.charged = 0;
}

template <typename T>
size_t PoolBytes(const Pool<T>& pool) {
  return pool.slots.capacity() * sizeof(T);
}

}  // namespace

absl::StatusOr<size_t> SkipField(std::string_view data) {
  Wire w{data};
  // Groups nest without recursion: `depth` counts the open ones.
  int64_t depth = 0;
  for (;;) {
    uint64_t key = 0;
    if (absl::Status s = w.Varint(&key); !s.ok()) return s;
    switch (const int wire_type = static_cast<int>(key & 7)) {
      case 0: {
        uint64_t ignored = 0;
        if (absl::Status s = w.Varint(&ignored); !s.ok()) return s;
        break;
      }
      case 1:
        w.pos += 8;
        break;
      case 2: {
        uint64_t len = 0;
        if (absl::Status s = w.Varint(&len); !s.ok()) return s;
        if (static_cast<int64_t>(len) < 0) return NegativeLength();
        // Past the end (and so past any sum that could wrap): the caller or
        // the next key read reports it.
        w.pos = len > data.size() ? data.size() + 1 : w.pos + len;
        break;
      }
      case 3:
        ++depth;
        break;
      case 4:
        if (depth > 0) --depth;
        break;
      case 5:
        w.pos += 4;
        break;
      default:
        return absl::InvalidArgumentError(absl::StrFormat("proto: illegal wireType %d", wire_type));
    }
    if (depth == 0) return w.pos;
    if (w.pos > data.size()) return UnexpectedEOF();
  }
}

absl::Status Label::Unmarshal(std::string_view data) {
  Wire w{data};
  while (w.More()) {
    if (w.KeyedBytes(KeyByte(1, 2), &Name) || w.KeyedBytes(KeyByte(2, 2), &Value)) continue;
    const size_t start = w.pos;
    Key k;
    if (absl::Status s = ReadKey(w, "Label", &k); !s.ok()) return s;
    if (k.field == 1 || k.field == 2) {
      if (k.wire_type != 2) return WrongWireType(k.wire_type, k.field == 1 ? "Name" : "Value");
      if (absl::Status s = w.Bytes(k.field == 1 ? &Name : &Value); !s.ok()) return s;
    } else if (absl::Status s = w.Skip(start); !s.ok()) {
      return s;
    }
  }
  return absl::OkStatus();
}

absl::Status Sample::Unmarshal(std::string_view data) {
  Wire w{data};
  while (w.More()) {
    const size_t start = w.pos;
    Key k;
    if (w.TakeKey(KeyByte(1, 1))) {
      k.field = 1;
      k.wire_type = 1;
    } else if (w.TakeKey(KeyByte(2, 0))) {
      k.field = 2;
      k.wire_type = 0;
    } else if (absl::Status s = ReadKey(w, "Sample", &k); !s.ok()) {
      return s;
    }
    if (k.field == 1) {
      if (k.wire_type != 1) return WrongWireType(k.wire_type, "Value");
      if (data.size() - w.pos < 8) return UnexpectedEOF();
      Value = LittleEndianDouble(data.data() + w.pos);
      w.pos += 8;
    } else if (k.field == 2) {
      if (k.wire_type != 0) return WrongWireType(k.wire_type, "Timestamp");
      uint64_t v = 0;
      if (absl::Status s = w.Varint(&v); !s.ok()) return s;
      Timestamp = static_cast<int64_t>(v);
    } else if (absl::Status s = w.Skip(start); !s.ok()) {
      return s;
    }
  }
  return absl::OkStatus();
}

absl::Status TimeSeries::Unmarshal(std::string_view data, Pool<Label>& labels,
                                   Pool<Sample>& samples, web::BudgetHold* hold) {
  labels_begin = labels_end = labels.used;
  samples_begin = samples_end = samples.used;
  Wire w{data};
  TakeUsualLabels(w, labels);
  absl::Status status;
  while (status.ok() && w.More()) {
    std::string_view field;
    bool is_label = w.KeyedBytes(KeyByte(1, 2), &field);
    if (!is_label && !w.KeyedBytes(KeyByte(2, 2), &field)) {
      const size_t start = w.pos;
      Key k;
      if (status = ReadKey(w, "TimeSeries", &k); !status.ok()) break;
      if (k.field != 1 && k.field != 2) {
        status = w.Skip(start);
        continue;
      }
      if (k.wire_type != 2) {
        status = WrongWireType(k.wire_type, k.field == 1 ? "Labels" : "Samples");
        break;
      }
      if (status = w.Bytes(&field); !status.ok()) break;
      is_label = k.field == 1;
    }
    if (is_label) {
      Label* l = NextSlot(labels, hold);
      if (l == nullptr) {
        status = web::BudgetExhaustedError();
      } else if (!UsualLabel(field, l)) {
        status = l->Unmarshal(field);
      }
    } else {
      Sample* s = NextSlot(samples, hold);
      if (s == nullptr) {
        status = web::BudgetExhaustedError();
      } else if (!UsualSample(field, s)) {
        status = s->Unmarshal(field);
      }
    }
  }
  labels_end = labels.used;
  samples_end = samples.used;
  return status;
}

absl::Status WriteRequest::Unmarshal(std::string_view body, web::BudgetHold* hold) {
  Wire w{body};
  while (w.More()) {
    std::string_view field;
    if (!w.KeyedBytes(KeyByte(1, 2), &field)) {
      const size_t start = w.pos;
      Key k;
      if (absl::Status s = ReadKey(w, "WriteRequest", &k); !s.ok()) return s;
      if (k.field != 1) {
        if (absl::Status s = w.Skip(start); !s.ok()) return s;
        continue;
      }
      if (k.wire_type != 2) return WrongWireType(k.wire_type, "Timeseries");
      if (absl::Status s = w.Bytes(&field); !s.ok()) return s;
    }
    TimeSeries* ts = NextSlot(series_, hold);
    if (ts == nullptr) return web::BudgetExhaustedError();
    if (absl::Status s = ts->Unmarshal(field, labels_, samples_, hold); !s.ok()) return s;
  }
  return absl::OkStatus();
}

void WriteRequest::Reset() {
  ResetPool(series_);
  ResetPool(labels_);
  ResetPool(samples_);
}

size_t WriteRequest::StorageBytes() const {
  return PoolBytes(series_) + PoolBytes(labels_) + PoolBytes(samples_);
}

}  // namespace qv::prom
