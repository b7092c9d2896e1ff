#pragma once
// For tests, benchmarks and fuzz seeds: the protobuf wire form of simple
// remote-write requests, and the pieces to hand-make odd ones.

#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qv::prom::testing {

inline std::string Varint(uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}

inline std::string Key(int field, int wire_type) {
  return Varint((static_cast<uint64_t>(field) << 3) | static_cast<uint64_t>(wire_type));
}

// A length-delimited field.
inline std::string Bytes(int field, const std::string& payload) {
  return Key(field, 2) + Varint(payload.size()) + payload;
}

inline std::string Fixed64(int field, double v) {
  uint64_t bits = std::bit_cast<uint64_t>(v);
  std::string out = Key(field, 1);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
  return out;
}

struct SeriesSpec {
  std::vector<std::pair<std::string, std::string>> labels;
  std::vector<std::pair<double, int64_t>> samples;  // value, timestamp in ms
};

inline std::string EncodeSeries(const SeriesSpec& s) {
  std::string ts;
  for (const auto& [n, v] : s.labels) ts += Bytes(1, Bytes(1, n) + Bytes(2, v));
  for (const auto& [v, t] : s.samples) {
    ts += Bytes(2, Fixed64(1, v) + Key(2, 0) + Varint(static_cast<uint64_t>(t)));
  }
  return ts;
}

inline std::string EncodeWriteRequest(const std::vector<SeriesSpec>& series) {
  std::string out;
  for (const SeriesSpec& s : series) out += Bytes(1, EncodeSeries(s));
  return out;
}

}  // namespace qv::prom::testing
