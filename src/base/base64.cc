/*
 * Encodes three bytes as four characters, and decodes through a reverse table computed at compile
 * time. Decode gathers six-bit values into a quantum, writes three bytes whenever four values have
 * arrived, and settles a padded tail after the loop. Every failure path first cuts the output back
 * to its length on entry.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

#include "absl/strings/str_cat.h"

namespace qv::base::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeReverse() {
  std::array<int8_t, 256> t{};
  // -1 marks bytes outside the alphabet; "=" is one of them, so Decode must handle it before the
  // lookup.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 256> kReverse = MakeReverse();

absl::Status Corrupt(size_t offset) {
  return absl::InvalidArgumentError(absl::StrCat("illegal base64 data at input byte ", offset));
}

}  // namespace

void Append(std::string& out, std::string_view bytes) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest == 0) return;
  // One or two bytes remain and sit at the top of the 24 bits: "M" (77) gives the values 19 and
  // 16, hence "TQ==".
  uint32_t v = b(i) << 16 | (rest == 2 ? b(i + 1) << 8 : 0);
  out.push_back(kAlphabet[v >> 18]);
  out.push_back(kAlphabet[(v >> 12) & 63]);
  out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
  out.push_back('=');
}

absl::Status Decode(std::string_view text, std::string* out) {
  const size_t old_size = out->size();
  uint32_t quantum = 0;
  size_t have = 0;        // sextets in the current quantum
  size_t quantum_at = 0;  // offset of the quantum's first character
  size_t padding = 0;     // "=" seen so far; only newlines may follow two
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    // The one character accepted here is the second "=" after two values (have 2, padding 1); a
    // finished tail already has padding 2.
    if (padding > 0) {
      // After a complete padded quantum only newlines may follow.
      if (c != '=' || padding == 2 || have + padding != 3) {
        out->resize(old_size);
        return Corrupt(i);
      }
      ++padding;
      continue;
    }
    if (c == '=') {
      // A single value carries six bits, less than a byte, so padding needs at least two before
      // it.
      if (have < 2) {
        out->resize(old_size);
        return Corrupt(i);
      }
      padding = 1;
      if (have == 3) padding = 2;  // "xyz=" needs no second "="
      continue;
    }
    int8_t v = kReverse[static_cast<unsigned char>(c)];
    if (v < 0) {
      out->resize(old_size);
      return Corrupt(i);
    }
    if (have == 0) quantum_at = i;
    quantum = quantum << 6 | static_cast<uint32_t>(v);
    if (++have == 4) {
      out->push_back(static_cast<char>(quantum >> 16));
      out->push_back(static_cast<char>(quantum >> 8));
      out->push_back(static_cast<char>(quantum));
      quantum = 0;
      have = 0;
    }
  }
  if (padding == 1 && have == 2) {
    // "xy=" without its second "=".
    out->resize(old_size);
    return Corrupt(text.size());
  }
  // The text ended inside an unpadded quantum, and the error points at its first character:
  // "TWFuTQ" fails at byte 4.
  if (padding == 0 && have != 0) {
    out->resize(old_size);
    return Corrupt(quantum_at);
  }
  // Two values hold 12 bits, of which the low 4 are dropped; three hold 18 and lose 2. For "TQ=="
  // the quantum is 19 * 64 + 16 = 1232, and 1232 >> 4 is 77, "M".
  if (have == 2) {
    out->push_back(static_cast<char>(quantum >> 4));
  } else if (have == 3) {
    out->push_back(static_cast<char>(quantum >> 10));
    out->push_back(static_cast<char>(quantum >> 2));
  }
  return absl::OkStatus();
}

}  // namespace qv::base::base64
