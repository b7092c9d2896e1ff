// A cache on a full filesystem (a tmpfs in a private mount namespace, so
// root only): a write file with no room left for its end marker still
// rotates, so that its records can be read and the disk freed.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "diskcache/disk_cache.h"
#include "diskcache/test_util.h"
#include "gtest/gtest.h"

namespace qv::diskcache {
namespace {

using testing::MustOpen;
using testing::Next;
using testing::TempDir;

TEST(FullDiskTest, WriteFileRotatesWithoutRoomForItsMarker) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir dir;
  ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  const std::string root = dir.path();
  ASSERT_EQ(::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
  {
    auto c = MustOpen({WithPath(root + "/cache")});
    // A cache in use: its position file holds a position.
    ASSERT_TRUE(c->Put("warm").ok());
    ASSERT_TRUE(c->Rotate().ok());
    ASSERT_EQ(Next(*c).value_or(""), "warm");
    // One record of exactly one page: the write file has no slack left.
    const std::string payload(4096 - 4, 'r');
    ASSERT_TRUE(c->Put(payload).ok());
    {
      std::ofstream filler(root + "/filler", std::ios::binary);
      const std::string block(4096, 'f');
      while (filler.write(block.data(), block.size()) && filler.flush()) {
      }
    }
    EXPECT_FALSE(c->Put("more").ok()) << "the disk is full";
    ASSERT_TRUE(c->Rotate().ok());
    absl::StatusOr<std::string> got = Next(*c);
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(*got, payload);
    ASSERT_TRUE(c->Close().ok());
  }
  ::umount2(root.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace qv::diskcache
