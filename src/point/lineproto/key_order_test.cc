#include "point/lineproto/key_order.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace qv::point::lineproto {
namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

// Keys shorter and longer than eight bytes, prefixes of one another, NUL and
// high bytes: every pair compares as its bytes do.
TEST(KeyOrder, ComparesAsTheBytes) {
  const std::vector<std::string> keys = {"",
                                         "a",
                                         "ab",
                                         "ab" + std::string(1, '\0'),
                                         "abc",
                                         "abcdefg",
                                         "abcdefgh",
                                         "abcdefghi",
                                         "abcdefgi",
                                         "abcdefgh" + std::string(1, '\0'),
                                         "b",
                                         "\xff",
                                         "\xff\xff\xff\xff\xff\xff\xff\xff\x01",
                                         "usage_user",
                                         "usage_system",
                                         "usage_us",
                                         std::string(3, '\0'),
                                         std::string(9, '\0')};
  for (const std::string& a : keys) {
    for (const std::string& b : keys) {
      EXPECT_EQ(Sign(CompareKeys(KeyPrefix(a), a, KeyPrefix(b), b)),
                Sign(std::string_view(a).compare(b)))
          << '"' << a << "\" \"" << b << '"';
    }
  }
}

// A key read with the bytes after it in its buffer has the prefix it has
// alone, whatever those bytes are.
TEST(KeyOrder, PrefixIgnoresTheBytesAfterTheKey) {
  const std::string buffer = "abcdefghij\xff\xff\xff\xff\xff\xff\xff\xff";
  for (size_t from = 0; from < 10; ++from) {
    for (size_t len = 0; from + len <= buffer.size(); ++len) {
      const std::string_view key = std::string_view(buffer).substr(from, len);
      EXPECT_EQ(KeyPrefix(key, buffer.data() + buffer.size()), KeyPrefix(std::string(key)))
          << from << " " << len;
    }
  }
}

}  // namespace
}  // namespace qv::point::lineproto
