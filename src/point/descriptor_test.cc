#include "point/descriptor.h"

#include <gtest/gtest.h>

#include "point/shell_testutil.h"

namespace qv::point {
namespace {

// The embedded description must be exactly the one protoc makes of point.proto.
TEST(Descriptor, MatchesTheSchemaFile) {
  std::string cmd = std::string("protoc --proto_path=") + QV_PROTO_DIR +
                    " --descriptor_set_out=/dev/stdout point.proto";
  int rc = 0;
  std::string set = testutil::ShellOutput(cmd, &rc);
  ASSERT_EQ(rc, 0);
  // A FileDescriptorSet with one file: strip its key and length prefix.
  ASSERT_GT(set.size(), 3u);
  ASSERT_EQ(set[0], 0x0a);
  size_t i = 1;
  while (static_cast<unsigned char>(set[i]) >= 0x80) i++;
  EXPECT_EQ(FileDescriptorBytes(), set.substr(i + 1));

  EXPECT_EQ(Descriptor<PBPoints>().second, std::vector<int>{8});
  EXPECT_EQ(Descriptor<Debug>().second, std::vector<int>{0});
  EXPECT_EQ(Descriptor<MetricType>().second, std::vector<int>{1});
}

}  // namespace
}  // namespace qv::point
