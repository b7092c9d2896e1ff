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

}  // namespace
}  // namespace qv::point::lineproto::bytescan
