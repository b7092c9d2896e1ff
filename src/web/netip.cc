/*
 * Parses, classifies and prints IP addresses and matches them against prefixes. ParseAddr picks
 * the family from the first separator and hands over to ParseV4 or ParseV6; ParsePrefix cuts off
 * the bit count and sends the rest through ParseAddr. Both families share one 16-byte array, with
 * an IPv4 address in the last four bytes, so the family flag, not the bytes, tells an IPv4 address
 * from its IPv4-mapped IPv6 twin. Failures come back as InvalidArgument statuses quoting the
 * input.
 */
#include "web/netip.h"

#include <algorithm>
#include <cstring>

#include "absl/strings/str_cat.h"
#include "base/go_quote.h"
#include "base/strview.h"

namespace qv::web {
namespace {

// `at` is the unread rest of the input, quoted to show where parsing stopped; the suffix is
// dropped when it is empty.
absl::Status AddrError(std::string_view in, std::string_view msg, std::string_view at = {}) {
  std::string text = absl::StrCat("ParseAddr(", base::Quote(in), "): ", base::ToAbsl(msg));
  if (!at.empty()) absl::StrAppend(&text, " (at ", base::Quote(at), ")");
  return absl::InvalidArgumentError(text);
}

// The four fields of a dotted-decimal text; `in` is the whole input named in
// errors.
absl::StatusOr<std::array<uint8_t, 4>> ParseV4(std::string_view s, std::string_view in) {
  std::array<uint8_t, 4> fields{};
  int val = 0, pos = 0, digits = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      // A second digit after a lone 0 is refused, so "0" passes and "02" does not.
      if (digits == 1 && val == 0) return AddrError(in, "IPv4 field has octet with leading zero");
      val = val * 10 + (c - '0');
      ++digits;
      // Checked after each digit, so val never exceeds 2559 and cannot overflow, however long the
      // input is.
      if (val > 255) return AddrError(in, "IPv4 field has value >255");
    } else if (c == '.') {
      // Catches an empty field at the start, at the end or between two dots. The i == 0 test must
      // come first, since s[i - 1] is read last.
      if (i == 0 || i == s.size() - 1 || s[i - 1] == '.') {
        return AddrError(in, "IPv4 field must have at least one digit", s.substr(i));
      }
      if (pos == 3) return AddrError(in, "IPv4 address too long");
      fields[pos++] = static_cast<uint8_t>(val);
      val = 0;
      digits = 0;
    } else {
      return AddrError(in, "unexpected character", s.substr(i));
    }
  }
  // Only dots store a field, so three must have been seen by now; the last field has no dot after
  // it and is stored below. Empty text also ends here.
  if (pos < 3) return AddrError(in, "IPv4 address too short");
  fields[3] = static_cast<uint8_t>(val);
  return fields;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

absl::StatusOr<IPAddr> ParseV6(std::string_view in) {
  std::string_view s = in;
  std::string zone;
  // The zone is cut off first, at the first "%", so the loop below sees only hex digits, colons
  // and dots.
  if (size_t pct = s.find('%'); pct != std::string_view::npos) {
    zone.assign(s.substr(pct + 1));
    s = s.substr(0, pct);
    if (zone.empty()) return AddrError(in, "zone must be a non-empty string");
  }
  std::array<uint8_t, 16> ip{};
  // Byte offset in `ip` where "::" stood, or -1 while none has been seen.
  int ellipsis = -1;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return IPAddr::V6(ip, zone);
  }
  // `i` is the next byte to fill and grows by two per field, or by four for an IPv4 tail.
  int i = 0;
  while (i < 16) {
    size_t off = 0;
    int acc = 0;
    for (; off < s.size(); ++off) {
      int v = HexValue(s[off]);
      if (v < 0) break;
      // A fifth digit is refused before it is added, so acc stays within 16 bits.
      if (off > 3)
        return AddrError(in, "each colon-separated field must have at most 4 hex digits");
      acc = (acc << 4) + v;
    }
    if (off == 0) {
      return AddrError(in, "each colon-separated field must have at least one digit", s);
    }
    // The digits just read were the first IPv4 field, not hex. `s` has not been advanced past
    // them, so ParseV4 gets the tail from its first digit and acc is simply dropped.
    if (off < s.size() && s[off] == '.') {
      // Without "::" the tail must fill bytes 12 to 15 exactly; with one, the gap is stretched
      // later and the tail only has to fit.
      if (ellipsis < 0 && i != 12) {
        return AddrError(in,
                         "embedded IPv4 address must replace the final 2 fields of the address");
      }
      if (i + 4 > 16) {
        return AddrError(in,
                         "too many hex fields to fit an embedded IPv4 at the end of the address");
      }
      auto v4 = ParseV4(s, in);
      if (!v4.ok()) return v4.status();
      std::copy(v4->begin(), v4->end(), ip.begin() + i);
      i += 4;
      s = {};
      break;
    }
    ip[i] = static_cast<uint8_t>(acc >> 8);
    ip[i + 1] = static_cast<uint8_t>(acc);
    i += 2;
    s.remove_prefix(off);
    if (s.empty()) break;
    if (s[0] != ':') return AddrError(in, "unexpected character, want colon", s);
    if (s.size() == 1) return AddrError(in, "colon must be followed by more characters", s);
    s.remove_prefix(1);
    // Reading s[0] is fine because a lone trailing colon was refused above. A second colon here
    // means "::", which may occur once.
    if (s[0] == ':') {
      if (ellipsis >= 0) return AddrError(in, "multiple :: in address", s);
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return AddrError(in, "trailing garbage after address", s);
  if (i < 16) {
    if (ellipsis < 0) return AddrError(in, "address string too short");
    // Fields after "::" were stored right behind those before it, so they move to the end and
    // zeros fill the gap. For "1::2", ellipsis is 2, i is 4 and n is 12: bytes 2..3 move to 14..15
    // and bytes 2..13 are cleared. Copying backward keeps overlapping ranges intact.
    int n = 16 - i;
    std::copy_backward(ip.begin() + ellipsis, ip.begin() + i, ip.begin() + i + n);
    std::fill(ip.begin() + ellipsis, ip.begin() + ellipsis + n, 0);
  } else if (ellipsis >= 0) {
    return AddrError(in, "the :: must expand to at least one field of zeros");
  }
  return IPAddr::V6(ip, zone);
}

// `head` must hold at least bits / 8 bytes, rounded up. With 10 bits, byte 0 is compared whole and
// byte 1 under the mask 0xc0.
bool HasPrefix(const std::array<uint8_t, 16>& b, std::initializer_list<uint8_t> head, int bits) {
  const uint8_t* p = head.begin();
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((b[i] & mask) != (p[i] & mask)) return false;
  }
  return true;
}

}  // namespace

IPAddr IPAddr::V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IPAddr ip;
  ip.is4_ = true;
  // Same layout as the IPv4-mapped form; is4_ alone keeps the two unequal.
  ip.b_[10] = ip.b_[11] = 0xff;
  ip.b_[12] = a;
  ip.b_[13] = b;
  ip.b_[14] = c;
  ip.b_[15] = d;
  return ip;
}

IPAddr IPAddr::V6(const std::array<uint8_t, 16>& bytes, std::string zone) {
  IPAddr ip;
  ip.b_ = bytes;
  ip.zone_ = std::move(zone);
  return ip;
}

bool IPAddr::Is4In6() const {
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return !is4_ && std::memcmp(b_.data(), kMapped, 12) == 0;
}

// The mapped address's zone, if any, is lost here, as V4 sets none.
IPAddr IPAddr::Unmap() const { return Is4In6() ? V4(b_[12], b_[13], b_[14], b_[15]) : *this; }

bool IPAddr::IsLoopback() const {
  if (is4_) return b_[12] == 127;
  static constexpr std::array<uint8_t, 16> kOne = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return b_ == kOne;
}

bool IPAddr::IsPrivate() const {
  if (is4_) {
    // The mask keeps the high four bits, so second bytes 16 to 31 match 172.16/12.
    return b_[12] == 10 || (b_[12] == 172 && (b_[13] & 0xf0) == 16) ||
           (b_[12] == 192 && b_[13] == 168);
  }
  return (b_[0] & 0xfe) == 0xfc;
}

bool IPAddr::IsLinkLocalUnicast() const {
  if (is4_) return b_[12] == 169 && b_[13] == 254;
  return HasPrefix(b_, {0xfe, 0x80}, 10);
}

bool IPAddr::IsLinkLocalMulticast() const {
  if (is4_) return b_[12] == 224 && b_[13] == 0 && b_[14] == 0;
  return b_[0] == 0xff && (b_[1] & 0x0f) == 0x02;
}

bool IPAddr::IsUnspecified() const {
  if (is4_) return b_[12] == 0 && b_[13] == 0 && b_[14] == 0 && b_[15] == 0;
  return std::all_of(b_.begin(), b_.end(), [](uint8_t x) { return x == 0; });
}

std::string IPAddr::String() const {
  if (is4_) return absl::StrCat(b_[12], ".", b_[13], ".", b_[14], ".", b_[15]);
  std::string out;
  if (Is4In6()) {
    out = absl::StrCat("::ffff:", b_[12], ".", b_[13], ".", b_[14], ".", b_[15]);
  } else {
    // The longest run of two or more zero groups becomes "::".
    int best = -1, best_len = 0;
    for (int g = 0; g < 8;) {
      int len = 0;
      while (g + len < 8 && b_[2 * (g + len)] == 0 && b_[2 * (g + len) + 1] == 0) ++len;
      // The strict comparison keeps the first of equally long runs, and a single zero group is
      // never shortened.
      if (len > best_len && len >= 2) {
        best = g;
        best_len = len;
      }
      g += len > 0 ? len : 1;
    }
    for (int g = 0; g < 8; ++g) {
      if (g == best) {
        out += "::";
        // Lands on the last group of the run; the loop's own ++g then steps past it.
        g += best_len - 1;
        continue;
      }
      // No extra colon directly after "::".
      if (!out.empty() && out.back() != ':') out += ':';
      absl::StrAppend(&out, absl::Hex((b_[2 * g] << 8) | b_[2 * g + 1]));
    }
  }
  if (!zone_.empty()) absl::StrAppend(&out, "%", zone_);
  return out;
}

// A /0 prefix runs no comparison, so it holds every unzoned address of its family. Bits() must not
// exceed the address length, which ParsePrefix ensures.
bool IPPrefix::Contains(const IPAddr& ip) const {
  if (ip.Is4() != addr_.Is4() || !ip.Zone().empty()) return false;
  int offset = ip.Is4() ? 12 : 0;
  int bits = bits_;
  for (int i = offset; bits > 0; ++i, bits -= 8) {
    uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((ip.Bytes()[i] & mask) != (addr_.Bytes()[i] & mask)) return false;
  }
  return true;
}

absl::StatusOr<IPAddr> ParseAddr(std::string_view text) {
  for (char c : text) {
    if (c == '.') {
      auto v4 = ParseV4(text, text);
      if (!v4.ok()) return v4.status();
      return IPAddr::V4((*v4)[0], (*v4)[1], (*v4)[2], (*v4)[3]);
    }
    if (c == ':') return ParseV6(text);
    if (c == '%') return AddrError(text, "missing IPv6 address");
  }
  return AddrError(text, "unable to parse IP");
}

absl::StatusOr<IPPrefix> ParsePrefix(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return absl::InvalidArgumentError(
        absl::StrCat("netip.ParsePrefix(", base::Quote(text), "): ", base::ToAbsl(why)));
  };
  size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return fail("no '/'");
  auto ip = ParseAddr(text.substr(0, slash));
  if (!ip.ok()) return fail(base::ToStd(ip.status().message()));
  if (!ip->Zone().empty()) return fail("IPv6 zones cannot be present in a prefix");
  std::string_view digits = text.substr(slash + 1);
  // Three digits at most keep the sum below at 999 or less; signs, blanks and leading zeros are
  // refused.
  bool plain =
      !digits.empty() && digits.size() <= 3 && (digits == "0" || digits[0] != '0') &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!plain) return fail(absl::StrCat("bad bits after slash: ", base::Quote(digits)));
  int bits = 0;
  for (char c : digits) bits = bits * 10 + (c - '0');
  // The limit depends on the parsed family, so "/33" fails for IPv4 but passes for IPv6.
  if (bits > ip->BitLen()) return fail("prefix length out of range");
  return IPPrefix(*std::move(ip), bits);
}

}  // namespace qv::web
