#include "point/descriptor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "point/shell_testutil.h"

namespace qv::point {
namespace {

std::string Gunzip(std::string_view gz) {
  z_stream zs{};
  inflateInit2(&zs, 16 + MAX_WBITS);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[4096];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&zs);
  EXPECT_EQ(rc, Z_STREAM_END);
  return out;
}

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
  EXPECT_EQ(Gunzip(FileDescriptorGz()), set.substr(i + 1));

  EXPECT_EQ(Descriptor<PBPoints>().second, std::vector<int>{8});
  EXPECT_EQ(Descriptor<Debug>().second, std::vector<int>{0});
  EXPECT_EQ(Descriptor<MetricType>().second, std::vector<int>{1});
}

}  // namespace
}  // namespace qv::point
