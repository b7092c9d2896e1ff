#include "point/lineproto/float_text.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/go_float.h"
#include "gtest/gtest.h"

namespace qv::point::lineproto {
namespace {

using std::string_view_literals::operator""sv;

// Written between guard bytes into exactly FloatTextBound(v) bytes of room.
std::string FloatText(double v) {
  const size_t room = FloatTextBound(v);
  std::vector<char> buf(room + 16, '#');
  char* end = WriteFloat(buf.data() + 8, v);
  EXPECT_LE(end - (buf.data() + 8), static_cast<std::ptrdiff_t>(room));
  EXPECT_EQ(std::string(buf.data() + 8 + room, 8), "########");
  return std::string(buf.data() + 8, end);
}

// Texts Go's strconv.FormatFloat(v, 'f', -1, 64) writes.
struct GoFloatRow {
  uint64_t bits;
  int bit_size;
  char fmt;
  int prec;
  std::string_view want;
};
constexpr GoFloatRow kGoFloatRows[] = {
#include "base/testdata/go_float_cases.inc"
};

TEST(FloatText, MatchesGoReferenceTable) {
  int rows = 0;
  for (const GoFloatRow& r : kGoFloatRows) {
    const double v = std::bit_cast<double>(r.bits);
    if (r.fmt != 'f' || r.prec != -1 || r.bit_size != 64 || !std::isfinite(v)) continue;
    EXPECT_EQ(FloatText(v), r.want) << std::hex << r.bits;
    ++rows;
  }
  EXPECT_GT(rows, 300);
}

// Where the fifteen-digit path hands over: the range ends and their
// neighbours, powers of ten and their neighbours (where the decimal
// exponent's guess is off by one), fifteen digits against sixteen and
// seventeen, trailing zeros before and after the point, signs, zero.
TEST(FloatText, TextsAtTheFastPathsEdges) {
  struct FloatTextCase {
    double v;
    std::string want;
  };
  const std::vector<FloatTextCase> cases = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {1.7459, "1.7459"},
      {0.32472, "0.32472"},
      {123.456, "123.456"},
      {-98765.4321, "-98765.4321"},
      {100, "100"},
      {1500, "1500"},
      {1e14, "100000000000000"},
      {123456789012345, "123456789012345"},
      {999999999999999, "999999999999999"},
      {0.000123456789012345, "0.000123456789012345"},
      {1e-5, "0.00001"},
      {1.2345e-5, "0.000012345"},
      {std::nextafter(1e-5, 0.0), "0.000009999999999999999"},
      {std::nextafter(1e-5, 1.0), "0.000010000000000000003"},
      {2.5e-7, "0.00000025"},
      {-0.001, "-0.001"},
      {std::nextafter(0.001, 1.0), "0.0010000000000000002"},
      {std::nextafter(0.001, 0.0), "0.0009999999999999998"},
      {std::nextafter(10.0, 0.0), "9.999999999999998"},
      {std::nextafter(100.0, 1e300), "100.00000000000001"},
      {99999999999999.99, "99999999999999.98"},
      {999999999999999.9, "999999999999999.9"},
      {1e15, "1000000000000000"},
      {std::nextafter(1e15, 0.0), "999999999999999.9"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1234567.890123456, "1234567.890123456"},
      {3.141592653589793, "3.141592653589793"},
      {2.718281828459045e-3, "0.002718281828459045"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {1e21, "1000000000000000000000"},
      {1e23, "100000000000000000000000"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {-1.7976931348623157e308, "-17976931348623157" + std::string(292, '0')},
  };
  for (const FloatTextCase& c : cases) EXPECT_EQ(FloatText(c.v), c.want) << c.v;
}

// Random values of every kind against the general formatting: short
// decimals around every power of ten in and out of range, random bit
// patterns, float32 values widened, integers, neighbours of powers of ten.
TEST(FloatText, AgreesWithTheGeneralFormatting) {
  std::mt19937_64 rng(2024);
  for (int i = 0; i < 200000; ++i) {
    double v = 0;
    switch (i % 5) {
      case 0: {
        const double digits = static_cast<double>(rng() % 100000000000000000);
        v = digits / std::pow(10.0, static_cast<int>(rng() % 17)) *
            std::pow(10.0, static_cast<int>(rng() % 24) - 12);
        break;
      }
      case 1:
        v = std::bit_cast<double>(rng());
        break;
      case 2:
        v = static_cast<float>(std::ldexp(static_cast<double>(rng() % (1 << 24)),
                                          static_cast<int>(rng() % 60) - 40));
        break;
      case 3:
        v = static_cast<double>(static_cast<int64_t>(rng() >> (rng() % 64)));
        break;
      default:
        v = std::pow(10.0, static_cast<int>(rng() % 30) - 10);
        for (int steps = static_cast<int>(rng() % 3); steps > 0; --steps) {
          v = std::nextafter(v, rng() % 2 ? 0.0 : 1e300);
        }
    }
    if (rng() % 2) v = -v;
    if (!std::isfinite(v)) continue;
    std::string want;
    base::AppendFloat(&want, v, 'f', -1);
    ASSERT_EQ(FloatText(v), want) << std::hexfloat << v;
  }
}

}  // namespace
}  // namespace qv::point::lineproto
