// The readers and the message on the machine the tests run on. Nothing here
// assumes particular hardware: only that a Linux host has a root file system,
// a loopback interface, CPUs and memory.
#include <algorithm>

#include "gtest/gtest.h"
#include "inputs/hostobject/collector.h"
#include "inputs/hostobject/virt.h"

namespace qv::inputs::hostobject {
namespace live_host_test {

TEST(LiveHost, Readers) {
  // The results of the two virtualisation probes are discarded because any answer is valid here;
  // the calls only have to return.
  HostPaths live;
  (void)IsVirtual(live);
  (void)GetHypervisorType(live);
  ConntrackInfo ct = CollectConntrack(live);
  // -1 is an accepted value, so the test does not depend on the machine having conntrack entries
  // to count.
  EXPECT_GE(ct.Current, -1);

  auto info = ReadHostInfo(live);
  // The fatal form is needed because the lines below dereference the result.
  ASSERT_TRUE(info.ok()) << info.status();
  EXPECT_GT(info->BootTime, 0u);
  EXPECT_FALSE(info->KernelVersion.empty());
  EXPECT_FALSE(info->KernelArch.empty());

  auto cpus = ReadCPUInfo(live);
  ASSERT_TRUE(cpus.ok()) << cpus.status();
  EXPECT_FALSE(cpus->empty());
  auto mem = ReadMemory(live);
  ASSERT_TRUE(mem.ok());
  EXPECT_GT(mem->Total, 0u);
  EXPECT_TRUE(ReadLoad5(live).ok());
  EXPECT_TRUE(ReadDiskIO(live).ok());
  EXPECT_TRUE(ReadNetIO(live).ok());
  auto busy = CPUBusyMeter(live).Percent();
  ASSERT_TRUE(busy.ok());
  // Both bounds are inclusive: a fully idle or fully busy machine must pass too.
  EXPECT_GE(*busy, 0);
  EXPECT_LE(*busy, 100);
  EXPECT_TRUE(GetFileFdInfo(live).ok());
}

TEST(LiveHost, LoopbackInterfaceAndRootPartition) {
  auto interfaces = ListInterfaces();
  ASSERT_TRUE(interfaces.ok()) << interfaces.status();
  auto lo = std::find_if(interfaces->begin(), interfaces->end(),
                         [](const InterfaceStat& s) { return s.Name == "lo"; });
  // Stops the test before the end iterator would be dereferenced below.
  ASSERT_NE(lo, interfaces->end());
  EXPECT_NE(std::find(lo->Flags.begin(), lo->Flags.end(), "loopback"), lo->Flags.end());
  EXPECT_NE(std::find(lo->Addrs.begin(), lo->Addrs.end(), "127.0.0.1/8"), lo->Addrs.end());
  EXPECT_GT(lo->Index, 0);

  DiskStatsImpl disks;
  auto with_usage = FilterUsage(disks, "");
  ASSERT_TRUE(with_usage.ok()) << with_usage.status();
  // One match for "/" is enough, so whatever else is mounted does not matter.
  EXPECT_TRUE(std::any_of(with_usage->begin(), with_usage->end(),
                          [](const FilesystemStats& f) { return f.Part.Mountpoint == "/"; }));
}

TEST(LiveHost, Message) {
  HostObjectSettings settings;
  settings.omit_collector_stats = true;
  settings.host_name = "live";
  HostSources sources;
  sources.local_ip = [] { return std::string(); };  // no routing lookup in tests
  HostObjectCollector collector(settings, nullptr, sources);
  auto msg = collector.GetHostObjectMessage();
  ASSERT_TRUE(msg.ok()) << msg.status();
  EXPECT_TRUE(msg->Host.Meta.has_value());
  EXPECT_FALSE(msg->Host.CPU.empty());
  auto json = msg->ToJSON();
  ASSERT_TRUE(json.ok()) << json.status();
  // Compares just the start of the text, since the rest varies by machine. That also pins the
  // order: host first, then meta, then host_name.
  EXPECT_TRUE(json->starts_with("{\"host\":{\"meta\":{\"host_name\":\"live\""));
}

}  // namespace live_host_test
}  // namespace qv::inputs::hostobject
