/*
 * Feeds digits in pieces of different sizes and expects the result to depend on the bytes alone,
 * not on how they were split.
 */
#include "upgrader/bounded_output.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::upgrader {
namespace {

// Byte i is the digit i % 10, so the expected texts show which positions stayed.
std::string Digits(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + i % 10));
  return s;
}

TEST(BoundedOutputTest, KeepsTheStartAndTheEndWhateverThePieces) {
  struct Case {
    const char* name;
    size_t total, piece;
    std::string text, last3;
  } cases[] = {
      {"nothing", 0, 1, "", ""},
      {"fits in the head", 3, 1, "012", "012"},
      {"fits in head and tail", 8, 3, "01234567", "567"},
      {"small pieces overflow", 1000, 3, "0123\n... 992 bytes left out ...\n6789", "789"},
      {"one piece overflows", 1000, 1000, "0123\n... 992 bytes left out ...\n6789", "789"},
      {"pieces of the tail's size", 1000, 4, "0123\n... 992 bytes left out ...\n6789", "789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With 4 bytes kept at each end, 1000 bytes leave out 1000 - 4 - 4 = 992, and the end is bytes
    // 996 to 999, "6789".
    BoundedOutput out(4);
    const std::string all = Digits(c.total);
    for (size_t at = 0; at < all.size(); at += c.piece) out.Append(all.substr(at, c.piece));
    EXPECT_EQ(out.Text(), c.text);
    EXPECT_EQ(out.Last(3), c.last3);
    EXPECT_EQ(out.size(), c.total);
    EXPECT_EQ(out.empty(), c.total == 0);
  }
}

}  // namespace
}  // namespace qv::upgrader
