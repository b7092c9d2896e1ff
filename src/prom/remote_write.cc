#include "prom/remote_write.h"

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

  // Little-endian 7-bit groups; more than ten bytes overflow.
  absl::Status Varint(uint64_t* out) {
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

  // Skips the field that begins at `start` (its key already read).
  absl::Status Skip(size_t start) {
    absl::StatusOr<size_t> n = SkipField(data.substr(start));
    if (!n.ok()) return n.status();
    if (*n > data.size() - start) return UnexpectedEOF();
    pos = start + *n;
    return absl::OkStatus();
  }
};

struct Key {
  int32_t field = 0;
  int wire_type = 0;
  uint64_t raw = 0;
};

// Reads a key and refuses end-group keys and field numbers below one.
absl::Status ReadKey(Wire& w, const char* message, Key* k) {
  if (absl::Status s = w.Varint(&k->raw); !s.ok()) return s;
  k->field = static_cast<int32_t>(k->raw >> 3);
  k->wire_type = static_cast<int>(k->raw & 7);
  if (k->wire_type == 4) {
    return absl::InvalidArgumentError(
        absl::StrFormat("proto: %s: wiretype end group for non-group", message));
  }
  if (k->field <= 0) {
    return absl::InvalidArgumentError(absl::StrFormat("proto: %s: illegal tag %d (wire type %d)",
                                                      message, k->field, k->raw));
  }
  return absl::OkStatus();
}

absl::Status WrongWireType(int wire_type, const char* field) {
  return absl::InvalidArgumentError(
      absl::StrFormat("proto: wrong wireType = %d for field %s", wire_type, field));
}

// The next slot of a pool: a zeroed one beyond `used` is reused before the
// pool grows.
template <typename T>
T& NextSlot(std::vector<T>& pool, size_t* used) {
  if (*used == pool.size()) pool.emplace_back();
  return pool[(*used)++];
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
    if (absl::Status s = ReadKey(w, "Sample", &k); !s.ok()) return s;
    if (k.field == 1) {
      if (k.wire_type != 1) return WrongWireType(k.wire_type, "Value");
      if (data.size() - w.pos < 8) return UnexpectedEOF();
      uint64_t bits = 0;
      std::memcpy(&bits, data.data() + w.pos, 8);
      if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
      Value = std::bit_cast<double>(bits);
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

absl::Status TimeSeries::Unmarshal(std::string_view data, std::vector<Label>& labels,
                                   size_t* labels_used, std::vector<Sample>& samples,
                                   size_t* samples_used) {
  labels_begin = labels_end = *labels_used;
  samples_begin = samples_end = *samples_used;
  Wire w{data};
  absl::Status status;
  while (status.ok() && w.More()) {
    const size_t start = w.pos;
    Key k;
    std::string_view field;
    if (status = ReadKey(w, "TimeSeries", &k); !status.ok()) break;
    if (k.field == 1 || k.field == 2) {
      if (k.wire_type != 2) {
        status = WrongWireType(k.wire_type, k.field == 1 ? "Labels" : "Samples");
      } else if (status = w.Bytes(&field); status.ok()) {
        status = k.field == 1 ? NextSlot(labels, labels_used).Unmarshal(field)
                              : NextSlot(samples, samples_used).Unmarshal(field);
      }
    } else {
      status = w.Skip(start);
    }
  }
  labels_end = *labels_used;
  samples_end = *samples_used;
  return status;
}

absl::Status WriteRequest::Unmarshal(std::string_view body) {
  Wire w{body};
  while (w.More()) {
    const size_t start = w.pos;
    Key k;
    if (absl::Status s = ReadKey(w, "WriteRequest", &k); !s.ok()) return s;
    if (k.field != 1) {
      if (absl::Status s = w.Skip(start); !s.ok()) return s;
      continue;
    }
    if (k.wire_type != 2) return WrongWireType(k.wire_type, "Timeseries");
    std::string_view field;
    if (absl::Status s = w.Bytes(&field); !s.ok()) return s;
    TimeSeries& ts = NextSlot(series_, &series_used_);
    if (absl::Status s =
            ts.Unmarshal(field, labels_pool_, &labels_used_, samples_pool_, &samples_used_);
        !s.ok()) {
      return s;
    }
  }
  return absl::OkStatus();
}

void WriteRequest::Reset() {
  std::fill_n(series_.begin(), series_used_, TimeSeries{});
  std::fill_n(labels_pool_.begin(), labels_used_, Label{});
  std::fill_n(samples_pool_.begin(), samples_used_, Sample{});
  series_used_ = labels_used_ = samples_used_ = 0;
}

}  // namespace qv::prom
