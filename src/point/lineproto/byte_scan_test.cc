#include "point/lineproto/byte_scan.h"

#include <algorithm>
#include <string>

#include "gtest/gtest.h"

namespace qv::point::lineproto::bytescan {
namespace {

// Every start offset of views of every length up to a few blocks, with the
// sought bytes at every place: the block loop, the re-read last block and the
// byte walk of short views all agree with a plain search.
TEST(ByteScan, AgreesWithAPlainSearch) {
  for (size_t len = 0; len <= 40; ++len) {
    for (size_t hit = 0; hit <= len; ++hit) {
      std::string s(len, 'x');
      if (hit < len) s[hit] = ',';
      if (hit + 3 < len) s[hit + 3] = '=';
      for (size_t from = 0; from <= len + 1; ++from) {
        const size_t any = std::min(s.find_first_of(",=", from), std::max(len, from));
        EXPECT_EQ((FindAny<',', '='>(s, from)), any) << len << " " << hit << " " << from;
        const size_t one = std::min(s.find('=', from), std::max(len, from));
        EXPECT_EQ(Find(s, from, '='), one) << len << " " << hit << " " << from;
      }
      EXPECT_EQ(Count(s, ','), static_cast<size_t>(std::count(s.begin(), s.end(), ',')));
      EXPECT_EQ(Count(s, 'x'), static_cast<size_t>(std::count(s.begin(), s.end(), 'x')));
      size_t commas = 0, equals = 0;
      CountTwo(s, ',', '=', &commas, &equals);
      EXPECT_EQ(commas, static_cast<size_t>(std::count(s.begin(), s.end(), ',')));
      EXPECT_EQ(equals, static_cast<size_t>(std::count(s.begin(), s.end(), '=')));
    }
  }
}

// Long views with the sought bytes dense and sparse: the counts stay exact
// past the blocks a byte lane can count on its own.
TEST(ByteScan, CountsLongViews) {
  for (size_t len : {4079u, 4080u, 4096u, 10007u, 70001u}) {
    const std::string dense(len, ',');
    std::string sparse(len, 'x');
    for (size_t k = 0; k < len; k += 7) sparse[k] = ',';
    for (const std::string& s : {dense, sparse}) {
      const size_t commas = static_cast<size_t>(std::count(s.begin(), s.end(), ','));
      EXPECT_EQ(Count(s, ','), commas) << len;
      size_t got_commas = 0, xs = 0;
      CountTwo(s, ',', 'x', &got_commas, &xs);
      EXPECT_EQ(got_commas, commas) << len;
      EXPECT_EQ(xs, len - commas) << len;
    }
  }
}

}  // namespace
}  // namespace qv::point::lineproto::bytescan
