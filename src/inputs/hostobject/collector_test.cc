// The host-object message: collector statistics, the JSON form, disk and
// interface records, configuration files and the IO rates across calls.
#include "inputs/hostobject/collector.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "absl/strings/str_format.h"
#include "base/test_source_dir.h"
#include "base/testprog/temp_dir_test_base.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "metrics.pb.h"

namespace qv::inputs::hostobject {
namespace collector_test {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds a family with a single counter of 7, enough for the collector statistics to hold one
// entry: `input` becomes its name and 7 its count. Both pairs must have the same type for the
// braced list to compile, hence the c_str().
metrics::MetricFamily FeedTotal(const std::string& input) {
  metrics::MetricFamily f;
  f.set_name("quorvel_io_feed_total");
  auto* m = f.add_metric();
  for (auto [k, v] : {std::pair{"category", "metric"}, std::pair{"name", input.c_str()}}) {
    auto* l = m->add_label();
    l->set_name(k);
    l->set_value(v);
  }
  m->mutable_counter()->set_value(7);
  return f;
}

// Stands in for the disk readings only. The collector still passes it through FilterUsage and its
// own filters, so tests exercise the real selection.
class FakeDisks : public DiskStats {
 public:
  std::vector<FilesystemStats> parts;
  absl::StatusOr<std::vector<PartitionStat>> Partitions() override {
    std::vector<PartitionStat> out;
    for (const auto& p : parts) out.push_back(p.Part);
    return out;
  }
  // Looks usage up by the mount point as listed in `parts`, before any host root is trimmed; the
  // first match wins.
  absl::StatusOr<UsageStat> Usage(const std::string& path, const std::string&) override {
    for (const auto& p : parts) {
      if (p.Part.Mountpoint == path) return p.Usage;
    }
    return absl::NotFoundError("no such mount");
  }
};

// `used` must not exceed `total`, since the subtraction is unsigned and would wrap. UsedPercent
// and the inode counts are not set, which is why the expected JSON shows 0 for them.
FilesystemStats Disk(std::string device, std::string mount, std::string fstype, uint64_t total,
                     uint64_t used) {
  UsageStat u;
  u.Total = total;
  u.Used = used;
  u.Free = total - used;
  return {u, {std::move(device), std::move(mount), std::move(fstype), "rw"}};
}

// Tests change the members and then call Make(). The lambdas read families_, interfaces_ and now_
// at call time, so changes to these three reach a collector that already exists, while changes to
// settings_ or disks_ need a new one.
class CollectorTest : public base::TempDirTest {
 protected:
  void SetUp() override {
    base::TempDirTest::SetUp();
    // The kept list outlives each collector, so without this reset a test expecting missing
    // statistics would depend on which tests ran before it.
    ResetKeptCollectorStatsForTest();
    std::string fixture =
        (base::TestSourceDir() / "src/inputs/hostobject/testdata/baremetal").string();
    settings_.paths = {fixture + "/proc", fixture + "/sys", fixture + "/root"};
    settings_.host_name = "host-1";
    settings_.http_listen = "localhost:9529";
    sources_.gather = [this](std::vector<metrics::MetricFamily>* out) {
      *out = families_;
      return absl::OkStatus();
    };
    sources_.interfaces = [this] { return interfaces_; };
    sources_.local_ip = [] { return "10.0.0.1"; };
    sources_.now = [this] { return now_; };
  }

  std::unique_ptr<HostObjectCollector> Make() {
    auto fake = std::make_unique<FakeDisks>();
    fake->parts = disks_;
    // Settings and sources are copied, so a test can call Make() again after adjusting a single
    // setting.
    return std::make_unique<HostObjectCollector>(settings_, std::move(fake), sources_);
  }

  std::string Write(const std::string& name, const std::string& content) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes it,
    // so the file is complete when the path is returned.
    std::ofstream(Path(name), std::ios::binary) << content;
    return Path(name);
  }

  HostObjectSettings settings_;
  HostSources sources_;
  std::vector<metrics::MetricFamily> families_;
  std::vector<InterfaceStat> interfaces_;
  std::vector<FilesystemStats> disks_;
  // A fixed start time that moves only when a test adds to it, which makes elapsed seconds exact.
  absl::Time now_ = absl::FromUnixSeconds(1'700'000'000);
};

// Uses one collector for three readings: empty with nothing kept, which fails; one input, which is
// kept; and empty again, which returns the kept entry.
TEST_F(CollectorTest, CollectorStatsMissingUntilAnInputFed) {
  auto collector = Make();
  EXPECT_EQ(collector->GetHostObjectMessage().status().message(), "collector stats missing");

  families_ = {FeedTotal("cpu")};
  ASSERT_TRUE(collector->GetHostObjectMessage().ok());
  families_.clear();  // an empty reading reuses the last one
  auto again = collector->GetHostObjectMessage();
  ASSERT_TRUE(again.ok());
  ASSERT_EQ(again->Collectors.size(), 1u);
  EXPECT_EQ(again->Collectors[0].Name, "cpu");
}

// families_ stays empty, which would fail the message if the setting did not skip the statistics.
TEST_F(CollectorTest, OmittedCollectorStatsLeaveNoKey) {
  settings_.omit_collector_stats = true;
  auto msg = Make()->GetHostObjectMessage();
  ASSERT_TRUE(msg.ok()) << msg.status();
  auto json = msg->ToJSON();
  ASSERT_TRUE(json.ok());
  EXPECT_THAT(*json, Not(HasSubstr("\"collectors\"")));
}

// The input name and the file text contain <, > and & on purpose, to pin how the JSON escapes
// them.
TEST_F(CollectorTest, JsonOfTheFixtureHost) {
  families_ = {FeedTotal("<x&y>")};
  settings_.config_path = {Write("a.conf", "k = \"<v>\"\n")};
  interfaces_ = {{2, 1500, "eth0", "52:54:00:12:34:56", {"up", "broadcast", "multicast"},
                  {"10.0.0.1/24", "fe80::1/64"}}};
  disks_ = {Disk("/dev/sda1", "/", "ext4", 1000, 250)};
  auto msg = Make()->GetHostObjectMessage();
  ASSERT_TRUE(msg.ok()) << msg.status();
  auto json = msg->ToJSON();
  ASSERT_TRUE(json.ok()) << json.status();
  EXPECT_THAT(*json, HasSubstr(
      "{\"host\":{\"meta\":{\"host_name\":\"host-1\",\"boot_time\":1700000000,\"os\":\"linux\","
      "\"platform\":\"debian\",\"platform_family\":\"debian\",\"platform_version\":\"12\","
      "\"kernel_release\":\"6.1.0-13-amd64\",\"arch\":"));
  EXPECT_THAT(*json, HasSubstr(
      "\"cpu\":[{\"vendor_id\":\"GenuineIntel\",\"module_name\":\"Intel(R) Xeon(R) Gold 6130 CPU "
      "@ 2.10GHz\",\"cores\":2,\"mhz\":2394.454,\"cache_size\":16384},"));
  // One substring spans several parts, so it checks the order of the keys from "mem" to "election"
  // as well as their values.
  EXPECT_THAT(*json, HasSubstr(
      "\"mem\":{\"memory_total\":16777216000,\"swap_total\":2147479552},"
      "\"net\":[{\"mtu\":1500,\"name\":\"eth0\",\"mac\":\"52:54:00:12:34:56\","
      "\"flags\":[\"up\",\"broadcast\",\"multicast\"],\"ip4\":\"10.0.0.1/24\","
      "\"ip6\":\"fe80::1/64\",\"ip4_all\":[\"10.0.0.1/24\"],\"ip6_all\":[\"fe80::1/64\"]}],"
      "\"disk\":[{\"device\":\"/dev/sda1\",\"total\":1000,\"used\":250,\"used_percent\":0,"
      "\"inodes_total\":0,\"inodes_used\":0,\"inodes_free\":0,\"inodes_used_percent\":0,"
      "\"free\":750,\"fstype\":\"ext4\",\"mountpoint\":\"/\"}],"
      "\"conntrack\":{\"entries\":42,\"entries_limit\":262144,\"stat_found\":30,"
      "\"stat_invalid\":2,\"stat_ignore\":4,\"stat_insert\":6,\"stat_insert_failed\":8,"
      "\"stat_drop\":10,\"stat_early_drop\":12,\"stat_search_restart\":14},"
      "\"filefd\":{\"allocated\":1024,\"maximum\":1048576,\"maximum_mega\":1.048576},"
      "\"election\":null,"));
  EXPECT_THAT(*json, HasSubstr("\"config_file\":{\"" + Path("a.conf") +
                               "\":\"k = \\\"\\u003cv\\u003e\\\"\\n\"}}"));
  EXPECT_THAT(*json, HasSubstr(
      "\"collectors\":[{\"name\":\"\\u003cx\\u0026y\\u003e\",\"count\":7}],"
      "\"config\":{\"ip\":\"10.0.0.1\",\"zcx_config\":null,\"http_listen\":\"localhost:9529\"}}"));
  // 250 of 1000 bytes. The figure comes from the collector's own sums, as the partition's
  // UsedPercent is 0 here.
  EXPECT_DOUBLE_EQ(msg->Host.DiskUsedPercent, 25);
  EXPECT_DOUBLE_EQ(msg->Host.Load5, 0.58);
}

// Points all paths at a nearly empty temporary directory. The one input in families_ is needed,
// because missing statistics would fail the message before the broken files are read.
TEST_F(CollectorTest, BrokenHostFilesGiveNullPartsNotFailures) {
  families_ = {FeedTotal("cpu")};
  settings_.paths = {Path("proc"), Path("sys"), Path("root")};
  std::filesystem::create_directories(Path("proc/sys/fs"));
  Write("proc/sys/fs/file-nr", "12\t0");  // truncated
  Write("proc/meminfo", "\x01\x02 garbage");
  Write("proc/cpuinfo", "");
  sources_.interfaces = [] { return absl::UnavailableError("netlink down"); };
  auto msg = Make()->GetHostObjectMessage();
  ASSERT_TRUE(msg.ok()) << msg.status();
  auto json = msg->ToJSON();
  ASSERT_TRUE(json.ok()) << json.status();
  // Connection tracking does not become null: its entry count and limit turn into -1 and its
  // counters into 0.
  EXPECT_THAT(*json, HasSubstr(
      "{\"host\":{\"meta\":null,\"cpu\":null,\"mem\":null,\"net\":null,\"disk\":null,"
      "\"conntrack\":{\"entries\":-1,\"entries_limit\":-1,\"stat_found\":0,"));
  // With no files configured the map is written as {}, not as null like the lists above.
  EXPECT_THAT(*json, HasSubstr("\"filefd\":null,\"election\":null,\"config_file\":{}}"));
}

// Each filter has a partition to drop: sda1 matches the excluded name despite its case, tmpfs the
// type pattern, /run/x the mount point pattern, and sdc has size 0. sda10 shows that device names
// are compared whole, not by prefix.
TEST_F(CollectorTest, DiskFilters) {
  settings_.exclude_device = {"SDA1"};
  settings_.ignore_fstypes = std::make_shared<re2::RE2>("^(tmpfs|proc)$");
  settings_.ignore_mountpoints = std::make_shared<re2::RE2>("^/run");
  settings_.host_root = "/rootfs";
  disks_ = {Disk("sda1", "/rootfs/a", "ext4", 100, 10),   Disk("sda10", "/rootfs/b", "ext4", 300, 90),
            Disk("tmpfs", "/rootfs/t", "tmpfs", 100, 1),  Disk("sdb", "/run/x", "xfs", 100, 1),
            Disk("sdc", "/rootfs/zero", "ext4", 0, 0),    Disk("sdd", "/rootfs", "xfs", 100, 10)};
  // Starts at a value that cannot be a result, so the check below proves that the call wrote it.
  double used = -1;
  std::vector<DiskInfo> kept = Make()->GetDiskInfo(&used);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].Device, "sda10");
  EXPECT_EQ(kept[0].Mountpoint, "/b");
  EXPECT_EQ(kept[1].Mountpoint, "/");
  // Only the two kept partitions count: (90 + 10) / (300 + 100) is 25 %.
  EXPECT_DOUBLE_EQ(used, 25);

  settings_.ignore_zero_bytes_disk = false;
  // The third record is sdc; its size of 0 adds nothing to either sum.
  EXPECT_EQ(Make()->GetDiskInfo(&used).size(), 3u);

  // Every partition left out: no records and 0 %.
  disks_ = {Disk("sda1", "/rootfs/a", "ext4", 300, 90)};
  EXPECT_TRUE(Make()->GetDiskInfo(&used).empty());
  // `used` still held 25 from the previous call, so this shows that the output is reset even when
  // no partition is kept.
  EXPECT_EQ(used, 0);
}

// The addresses of eth0 mix plain IPv4, an IPv4 address mapped into IPv6, IPv6 and text that is no
// address, to show how each is sorted.
TEST_F(CollectorTest, InterfaceRecords) {
  interfaces_ = {
      {1, 65536, "lo", "", {"up", "loopback"}, {"127.0.0.1/8", "::1/128"}},
      {2, 1500, "eth0", "aa:bb:cc:dd:ee:ff", {"up"},
       {"10.0.0.1/24", "10.0.0.2/24", "::ffff:192.168.1.1/120", "2001:db8::1/64", "bogus"}},
      {3, 1500, "docker0", "", {"up"}, {"172.17.0.1/16"}},
      {4, 1500, "bond0", "", {"up", "master"}, {}},
  };
  auto net = Make()->GetNetInfo();
  ASSERT_TRUE(net.ok());
  ASSERT_EQ(net->size(), 2u);  // lo and docker0 are virtual; bond0 has a bonding entry
  const NetInfo& eth0 = (*net)[0];
  EXPECT_EQ(eth0.Name, "eth0");
  // The single field takes the last IPv4 address in the list. The mapped form counts as IPv4, and
  // "bogus" appears in neither family.
  EXPECT_EQ(eth0.IP4, "::ffff:192.168.1.1/120");
  EXPECT_EQ(eth0.IP4All,
            (std::vector<std::string>{"10.0.0.1/24", "10.0.0.2/24", "::ffff:192.168.1.1/120"}));
  EXPECT_EQ(eth0.IP6, "2001:db8::1/64");
  EXPECT_EQ((*net)[1].Name, "bond0");

  settings_.enable_net_virtual_interfaces = true;
  auto all = Make()->GetNetInfo();
  ASSERT_EQ(all->size(), 4u);
  // lo is now reported, but its loopback addresses are left out, so both single fields and the
  // IPv4 list are empty.
  EXPECT_EQ((*all)[0].IP4, "");
  EXPECT_EQ((*all)[0].IP6, "");
  EXPECT_TRUE((*all)[0].IP4All.empty());
}

// Nine paths are configured and three survive: the file at exactly the limit, the empty one and
// the HTML one, whose single control byte does not disqualify it. The GIF is refused even though
// the rest of its content reads as text.
TEST_F(CollectorTest, ConfigFiles) {
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(8, '\0');
  settings_.config_path = {
      Write("exact", std::string(4096, 'a')), Write("over", std::string(4097, 'a')),
      Write("empty", ""),                     Write("png", png),
      Write("gif", "GIF89a looks like text"), Write("html", "<html>\x01</html>"),
      Path("missing"),                        Path("fifo"),
      "/dev/zero",
  };
  // The pipe has no writer, so opening it for reading would hang the test; finishing at all shows
  // that it is turned away by its type first.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  auto files = Make()->GetConfigFile();
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(files[Path("exact")].size(), 4096u);
  // Presence is checked before the value, because operator[] would insert a missing key with an
  // empty string and the next check would pass anyway.
  EXPECT_EQ(files.count(Path("empty")), 1u);
  EXPECT_EQ(files[Path("empty")], "");
  EXPECT_EQ(files.count(Path("html")), 1u);
}

TEST_F(CollectorTest, IORatesAcrossCalls) {
  families_ = {FeedTotal("cpu")};
  settings_.paths = {Path("proc"), Path("sys"), Path("root")};
  std::filesystem::create_directories(Path("proc/net"));
  std::filesystem::create_directories(Path("sys/block/sda"));
  std::filesystem::create_directories(Path("sys/devices/virtual/net"));
  interfaces_ = {{2, 1500, "eth0", "", {"up"}, {}}};
  // Written sectors are twice the read ones and sent bytes three times the received ones, so
  // swapped directions would show. "other" is not among interfaces_, so its 99999 bytes must not
  // appear in a rate.
  auto write_counters = [&](uint64_t sectors, uint64_t bytes) {
    Write("proc/diskstats", absl::StrFormat("8 0 sda 1 0 %d 0 1 0 %d 0 0 0 0\n", sectors, sectors * 2));
    Write("proc/net/dev", absl::StrFormat(
        "h\nh\n eth0: %d 0 0 0 0 0 0 0 %d 0 0 0 0 0 0 0\n other: 99999 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0\n",
        bytes, bytes * 3));
  };
  // All readings go through this one collector, since the previous totals are stored in it.
  auto collector = Make();
  auto rates = [&] {
    auto msg = collector->GetHostObjectMessage();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and would not compile in a
    // lambda that returns one.
    EXPECT_TRUE(msg.ok()) << msg.status();
    const HostInfo& h = msg->Host;
    return std::vector<int64_t>{h.DiskReadBytesPerSec, h.DiskWriteBytesPerSec,
                                h.NetRecvBytesPerSec, h.NetSendBytesPerSec};
  };
  write_counters(100, 1000);
  // The first reading only sets the baseline, so the rates are 0 although the counters are not.
  EXPECT_EQ(rates(), (std::vector<int64_t>{0, 0, 0, 0}));

  write_counters(200, 2000);
  now_ += absl::Milliseconds(300);  // same whole second: rates stay
  // The rates stay, but the baseline moves on to 200 sectors and 2000 bytes.
  EXPECT_EQ(rates(), (std::vector<int64_t>{0, 0, 0, 0}));

  write_counters(300, 3000);
  now_ += absl::Seconds(2);
  // The clock is 2.3 s past the start, which counts as 2 whole seconds. Disk reads: 100 sectors of
  // 512 bytes over 2 s are 25600, and writes are double that. Network: 1000 bytes over 2 s are
  // 500, and sent bytes are three times that.
  EXPECT_EQ(rates(), (std::vector<int64_t>{25600, 51200, 500, 1500}));

  write_counters(10, 10);  // counters went down
  now_ += absl::Seconds(1);
  // A full second has passed, so the rates are computed anew and drop to 0 instead of keeping the
  // previous values.
  EXPECT_EQ(rates(), (std::vector<int64_t>{0, 0, 0, 0}));
}

}  // namespace collector_test
}  // namespace qv::inputs::hostobject
