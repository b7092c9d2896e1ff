#include "base/host_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace qv::base {
namespace {

TEST(HostInfo, FileExistFollowsLinks) {
  char tmpl[] = "/tmp/qv-host-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  EXPECT_TRUE(FileExist(dir));
  ASSERT_EQ(symlink((dir + "/missing").c_str(), (dir + "/dangling").c_str()), 0);
  EXPECT_FALSE(FileExist(dir + "/dangling"));
  EXPECT_FALSE(FileExist(dir + "/missing/below"));
  std::filesystem::remove_all(dir);
}

TEST(HostInfo, OpenFilesCountsDescriptors) {
  const int before = OpenFiles();
  ASSERT_GT(before, 0);
  const int fd = open("/dev/null", O_RDONLY);
  EXPECT_EQ(OpenFiles(), before + 1);
  close(fd);
  EXPECT_EQ(OpenFiles(), before);
}

TEST(HostInfo, LocalIPIsAnAddressOrNoneFound) {
  auto ip = LocalIP();
  if (ip.ok()) {
    EXPECT_FALSE(ip->empty());
    EXPECT_NE(*ip, "127.0.0.1");
  } else {
    EXPECT_EQ(ip.status().message(), "no IP found");
  }
}

}  // namespace
}  // namespace qv::base
