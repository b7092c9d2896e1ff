// The readers against the fixture trees of four kinds of host.
#include <string>

#include "base/test_source_dir.h"
#include "gtest/gtest.h"
#include "inputs/hostobject/conntrack.h"
#include "inputs/hostobject/disk_stats.h"
#include "inputs/hostobject/filefd.h"
#include "inputs/hostobject/host_stats.h"
#include "inputs/hostobject/interfaces.h"
#include "inputs/hostobject/virt.h"

namespace qv::inputs::hostobject {
namespace fixture_hosts_test {

// The three values follow the member order of HostPaths: proc, sys, root.
HostPaths FixtureHost(const std::string& name) {
  std::string base = (base::TestSourceDir() / "src/inputs/hostobject/testdata" / name).string();
  return {base + "/proc", base + "/sys", base + "/root"};
}

// What the readers must find in one fixture tree; `tree` is its directory name under testdata.
struct HostCase {
  const char* tree;
  bool is_virtual;
  const char* type;
  int64_t entries;  // -1: no conntrack module
  int64_t found;
  int64_t search_restart;
  const char* platform;
  const char* family;
};

// A family that differs from its platform, as with ubuntu and debian, can come only from the first
// word of ID_LIKE, since ReadHostInfo otherwise repeats the platform.
const HostCase kHosts[] = {
    {"baremetal", false, "", 42, 30, 14, "debian", "debian"},
    {"kvm", true, "kvm", 42, 10, 0, "ubuntu", "debian"},
    {"container", true, "docker", -1, 0, 0, "debian", "debian"},
    {"xen", true, "xen", 42, 0, 0, "centos", "rhel"},
};

TEST(FixtureHosts, VirtualisationAndConntrack) {
  for (const HostCase& c : kHosts) {
    // All trees go through the same assertions, so the trace is what names the tree in a failure.
    SCOPED_TRACE(c.tree);
    HostPaths paths = FixtureHost(c.tree);
    EXPECT_EQ(IsVirtual(paths), c.is_virtual);
    EXPECT_EQ(GetHypervisorType(paths), c.type);
    ConntrackInfo ct = CollectConntrack(paths);
    EXPECT_EQ(ct.Current, c.entries);
    // Without the module both numbers are missing, so the limit is expected to be -1 together with
    // the count.
    EXPECT_EQ(ct.Limit, c.entries < 0 ? -1 : 262144);
    EXPECT_EQ(ct.Found, c.found);
    EXPECT_EQ(ct.SearchRestart, c.search_restart);
  }
}

// The trees share these figures apart from platform and family, so they are written out here
// instead of being columns of HostCase.
TEST(FixtureHosts, HostStatistics) {
  for (const HostCase& c : kHosts) {
    SCOPED_TRACE(c.tree);
    HostPaths paths = FixtureHost(c.tree);
    auto fd = GetFileFdInfo(paths);
    // ASSERT rather than EXPECT, because the lines that follow dereference the result.
    ASSERT_TRUE(fd.ok()) << fd.status();
    EXPECT_EQ(fd->Maximum, 1048576);

    auto info = ReadHostInfo(paths);
    ASSERT_TRUE(info.ok()) << info.status();
    EXPECT_EQ(info->BootTime, 1700000000u);
    EXPECT_EQ(info->OS, "linux");
    EXPECT_EQ(info->Platform, c.platform);
    EXPECT_EQ(info->PlatformFamily, c.family);
    EXPECT_EQ(info->KernelVersion, "6.1.0-13-amd64");

    auto cpus = ReadCPUInfo(paths);
    ASSERT_TRUE(cpus.ok()) << cpus.status();
    ASSERT_EQ(cpus->size(), 2u);
    // Looking at the second CPU shows that each processor line starts a new record and that later
    // keys land in that one.
    EXPECT_EQ((*cpus)[1].Cores, 2);
    // Just the number of the cache size is kept, without its unit.
    EXPECT_EQ((*cpus)[1].CacheSize, 16384);
    EXPECT_DOUBLE_EQ((*cpus)[1].Mhz, 2394.454);
    EXPECT_FALSE((*cpus)[1].Flags.empty());

    auto mem = ReadMemory(paths);
    ASSERT_TRUE(mem.ok());
    // meminfo counts in units of 1024 bytes, and the reader returns bytes.
    EXPECT_EQ(mem->Total, 16384000ull * 1024);
    EXPECT_EQ(mem->SwapTotal, 2097148ull * 1024);
    EXPECT_DOUBLE_EQ(mem->UsedPercent, 50);
    // A failed read turns into -1, which cannot equal 0.58, so no separate check is needed.
    EXPECT_DOUBLE_EQ(ReadLoad5(paths).value_or(-1), 0.58);

    auto times = ReadCPUTimes(paths);
    ASSERT_TRUE(times.ok());
    // Busy is 13350 ticks; idle and iowait add 80500, which makes a total of 93850.
    EXPECT_EQ(times->Busy, 10000u + 200 + 3000 + 100 + 50);
    EXPECT_EQ(times->Total, times->Busy + 80000 + 500);

    // sda counts, its partition sda1 and loop0 (not under sys/block) do not.
    auto disks = ReadDiskIO(paths);
    ASSERT_TRUE(disks.ok());
    ASSERT_EQ(disks->size(), 1u);
    // 20000 sectors of 512 bytes are 10240000 bytes.
    EXPECT_EQ((*disks)[0].Read, 20000u * 512);
    EXPECT_EQ((*disks)[0].Written, 40000u * 512);

    auto net = ReadNetIO(paths);
    ASSERT_TRUE(net.ok());
    // Index 1 below relies on the interfaces keeping the order of net/dev.
    ASSERT_EQ(net->size(), 4u);
    EXPECT_EQ((*net)[1].Name, "eth0");
    EXPECT_EQ((*net)[1].Read, 500000u);
    EXPECT_EQ((*net)[1].Written, 250000u);

    auto virt = NetVirtualInterfaces(paths);
    ASSERT_TRUE(virt.ok());
    EXPECT_EQ(*virt, (std::set<std::string>{"docker0", "lo"}));
  }
}

// The blank in the third mount point is there only if the octal escape was undone, and undone
// after the line was split.
TEST(FixtureHosts, PartitionsWithHostRoot) {
  auto parts = ReadPartitions(FixtureHost("baremetal"));
  ASSERT_TRUE(parts.ok());
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[2].Mountpoint, "/mnt/with blank");
  EXPECT_EQ((*parts)[2].Fstype, "xfs");

  auto container = ReadPartitions(FixtureHost("container"));
  ASSERT_TRUE(container.ok());
  ASSERT_EQ(container->size(), 3u);
  // A copy, because TrimPartitionHostPath changes the record it is given.
  PartitionStat data = (*container)[2];
  EXPECT_EQ(TrimPartitionHostPath("/rootfs", data).Mountpoint, "/data");
}

// Pins down how each reader reports missing files: virtualisation as false and an empty type,
// conntrack as -1, and the others as a failed status.
TEST(FixtureHosts, MissingTreeFailsWithoutCrash) {
  HostPaths nowhere{"/nonexistent/proc", "/nonexistent/sys", "/nonexistent"};
  EXPECT_FALSE(IsVirtual(nowhere));
  EXPECT_EQ(GetHypervisorType(nowhere), "");
  ConntrackInfo ct = CollectConntrack(nowhere);
  EXPECT_EQ(ct.Current, -1);
  EXPECT_EQ(ct.Limit, -1);
  EXPECT_FALSE(GetFileFdInfo(nowhere).ok());
  EXPECT_FALSE(ReadHostInfo(nowhere).ok());
  EXPECT_FALSE(ReadCPUInfo(nowhere).ok());
  EXPECT_FALSE(ReadMemory(nowhere).ok());
  EXPECT_FALSE(ReadLoad5(nowhere).ok());
  EXPECT_FALSE(ReadDiskIO(nowhere).ok());
  EXPECT_FALSE(ReadNetIO(nowhere).ok());
  EXPECT_FALSE(ReadPartitions(nowhere).ok());
  EXPECT_FALSE(NetVirtualInterfaces(nowhere).ok());
  // The constructor cannot return an error, so an unreadable stat file shows only when Percent is
  // called.
  CPUBusyMeter meter(nowhere);
  EXPECT_FALSE(meter.Percent().ok());
}

}  // namespace fixture_hosts_test
}  // namespace qv::inputs::hostobject
