#include "gateway/wal/send_body.h"

#include <algorithm>
#include <string>

#include "gateway/log_capture_test_env.h"
#include "gtest/gtest.h"

namespace qv::gateway {
namespace {

// Gzip output larger than the send buffer (an incompressible payload) grows
// the buffer for that send only: the pooled body keeps the size it was given.
TEST(GzipPayload, GrownSendBufferIsNotKeptInThePool) {
  LogFilePath();
  // Bodies pooled by other tests were given other sizes.
  for (int i = 0; i < 300; ++i) GetNewBufferBody({WithNewBuffer(16)});
  constexpr size_t kSize = 4096;
  std::unique_ptr<Body> b = GetNewBufferBody({WithNewBuffer(kSize)});
  uint32_t x = 12345;
  std::generate(b->SendBuf.begin(), b->SendBuf.begin() + kSize,
                [&x] { return static_cast<char>((x = x * 1103515245 + 12345) >> 16); });
  b->SetPayloadView(std::string_view(b->SendBuf.data(), kSize));
  ASSERT_TRUE(GzipPayload(*b).ok());
  ASSERT_GT(b->SendBuf.size(), kSize);
  Body* raw = b.get();
  PutBody(std::move(b));
  std::unique_ptr<Body> reused = GetNewBufferBody({WithNewBuffer(kSize)});
  ASSERT_EQ(reused.get(), raw);
  EXPECT_EQ(reused->SendBuf.size(), kSize);
  EXPECT_EQ(reused->SendBuf.capacity(), kSize);
  PutBody(std::move(reused));
}

}  // namespace
}  // namespace qv::gateway
