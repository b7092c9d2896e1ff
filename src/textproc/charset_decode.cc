#include "textproc/charset_decode.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/go_utf8.h"

namespace qv::textproc {
namespace charset {
namespace {

constexpr uint16_t kGB18030[] = {
#include "textproc/charset_gb18030_table.inc"
};
static_assert(std::size(kGB18030) == 126 * 190);

// GBK has GB18030's two-byte characters but for these runs of positions in
// kGB18030, where it has none.
struct Gap {
  uint16_t first, last;
};
constexpr Gap kGBKGaps[] = {
#include "textproc/charset_gbk_gaps.inc"
};

bool InGBKGap(unsigned pos) {
  auto it = std::upper_bound(std::begin(kGBKGaps), std::end(kGBKGaps), pos,
                             [](unsigned p, const Gap& g) { return p < g.first; });
  return it != std::begin(kGBKGaps) && pos <= std::prev(it)->last;
}

struct FourByteRun {
  uint32_t linear;
  char32_t first;
};
constexpr FourByteRun kGB18030Runs[] = {
#include "textproc/charset_gb18030_ranges.inc"
};

// Linear numbers of four-byte sequences: below kBmpEnd they map through the
// runs, from kSupplementaryStart on to U+10000 onwards.
constexpr uint32_t kBmpEnd = 39420;
constexpr uint32_t kSupplementaryStart = 189000;  // 0x90 0x30 0x81 0x30

// The character of a two-byte pair, 0 when there is none.
char32_t Pair(unsigned lead, unsigned trail, bool gb18030) {
  if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail == 0x7F || trail > 0xFE) return 0;
  unsigned pos = (lead - 0x81) * 190 + (trail < 0x7F ? trail - 0x40 : trail - 0x41);
  if (!gb18030 && InGBKGap(pos)) return 0;
  return kGB18030[pos];
}

// A four-byte sequence at s[0..3] (s[1] is a digit): its character, or 0.
char32_t Quad(const unsigned char* s) {
  if (s[0] < 0x81 || s[0] > 0xFE || s[2] < 0x81 || s[2] > 0xFE || s[3] < 0x30 || s[3] > 0x39) {
    return 0;
  }
  uint32_t lin =
      (((s[0] - 0x81u) * 10 + (s[1] - 0x30u)) * 126 + (s[2] - 0x81u)) * 10 + (s[3] - 0x30u);
  if (lin < kBmpEnd) {
    auto it = std::upper_bound(std::begin(kGB18030Runs), std::end(kGB18030Runs), lin,
                               [](uint32_t v, const FourByteRun& r) { return v < r.linear; });
    const FourByteRun& run = *std::prev(it);
    return run.first + (lin - run.linear);
  }
  if (lin >= kSupplementaryStart && lin - kSupplementaryStart <= base::kMaxRune - 0x10000) {
    return 0x10000 + (lin - kSupplementaryStart);
  }
  return 0;
}

std::string DecodeGB(std::string_view in, bool gb18030) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  std::string out;
  out.reserve(n + n / 2);
  for (size_t i = 0; i < n;) {
    unsigned c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (i + 1 >= n) {
      base::AppendRune(&out, base::kRuneError);
      break;
    }
    char32_t r = 0;
    size_t size = 2;
    if (gb18030 && s[i + 1] >= 0x30 && s[i + 1] <= 0x39) {
      if (i + 3 >= n) {
        base::AppendRune(&out, base::kRuneError);  // a cut sequence: one mark for the rest
        break;
      }
      r = Quad(s + i);
      size = 4;
    } else {
      r = Pair(c, s[i + 1], gb18030);
    }
    if (r == 0) {
      base::AppendRune(&out, base::kRuneError);
      ++i;  // only the lead byte is lost; the next byte starts afresh
      continue;
    }
    base::AppendRune(&out, r);
    i += size;
  }
  return out;
}

std::string DecodeUTF16(std::string_view in, bool big_endian) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  auto unit = [&](size_t i) -> char32_t {
    return big_endian ? (s[i] << 8 | s[i + 1]) : (s[i + 1] << 8 | s[i]);
  };
  std::string out;
  out.reserve(n + n / 2);
  for (size_t i = 0; i < n;) {
    if (i + 1 >= n) {
      base::AppendRune(&out, base::kRuneError);
      break;
    }
    char32_t u = unit(i);
    if (u < 0xD800 || u > 0xDFFF) {
      base::AppendRune(&out, u);
      i += 2;
    } else if (u >= 0xDC00) {
      base::AppendRune(&out, base::kRuneError);  // a low surrogate alone
      i += 2;
    } else if (i + 3 >= n) {
      base::AppendRune(&out, base::kRuneError);  // a high surrogate cut off at the end
      break;
    } else if (char32_t lo = unit(i + 2); lo >= 0xDC00 && lo <= 0xDFFF) {
      base::AppendRune(&out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
      i += 4;
    } else {
      base::AppendRune(&out, base::kRuneError);
      i += 2;
    }
  }
  return out;
}

}  // namespace
}  // namespace charset

std::string DecodeCharset(Charset cs, std::string_view bytes) {
  switch (cs) {
    case Charset::kGBK:
      return charset::DecodeGB(bytes, false);
    case Charset::kGB18030:
      return charset::DecodeGB(bytes, true);
    case Charset::kUTF16LE:
      return charset::DecodeUTF16(bytes, false);
    case Charset::kUTF16BE:
      return charset::DecodeUTF16(bytes, true);
    case Charset::kUTF8:
      return base::ToValidUTF8(bytes);
  }
  return std::string(bytes);
}

}  // namespace qv::textproc
