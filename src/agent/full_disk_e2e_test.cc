// The built agent with its write-ahead queues on a small filesystem (a
// tmpfs in a private mount namespace, so root only) and the gateway down:
// writes are refused with 503 once the disk is full, never acknowledged and
// lost, and every acknowledged point arrives once the gateway is back.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "agent/e2e_fixture.h"
#include "agent/gateway_tally.h"
#include "gmock/gmock.h"
#include "prom/remote_write_testing.h"

namespace qv::agent {
namespace {

using testing::AgentProcess;
using ::testing::ContainsRegex;
using testing::Eventually;
using ::testing::HasSubstr;
using testing::kNoRateLimit;
using ::testing::Not;

constexpr int kLines = 1000;

class FullDiskE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    wal_ = dir_.At("wal");
    std::filesystem::create_directories(wal_);
    ASSERT_EQ(::mount("tmpfs", wal_.c_str(), "tmpfs", 0, MountOptions().c_str()), 0)
        << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(wal_.c_str(), MNT_DETACH);
  }

  virtual std::string MountOptions() const { return "size=1m"; }

  // One body of kLines points whose values are unique across the test.
  std::string Body() {
    std::string out;
    const int64_t now = absl::ToUnixNanos(absl::Now());
    for (int i = 0; i < kLines; ++i) {
      absl::StrAppendFormat(&out, "disk,run=%d v=%di %d\n", run_, next_, now + i);
      ++next_;
    }
    return out;
  }

  // The same points as one Prometheus remote-write body: one series
  // ("disk" with the field "v") with a sample per point.
  std::string RemoteBody() {
    ::qv::prom::testing::SeriesSpec series{{{"__name__", "disk_v"}, {"run", absl::StrCat(run_)}}};
    const int64_t now_ms = absl::ToUnixMillis(absl::Now()) - kLines;
    for (int i = 0; i < kLines; ++i) series.samples.emplace_back(next_++, now_ms + i);
    return ::qv::prom::testing::EncodeWriteRequest({series});
  }

  // Writes until the agent has refused `refusals` bodies; the values of the
  // acknowledged points go into acked_. With `remote`, through the
  // remote-write route.
  void WriteUntilRefused(AgentProcess& agent, int refusals, bool remote = false) {
    int refused = 0;
    for (int n = 0; n < 5000 && refused < refusals; ++n) {
      const int first = next_;
      absl::StatusOr<net::Response> r =
          remote ? agent.Post("/prom_remote_write", RemoteBody(), "application/x-protobuf")
                 : agent.Post("/v1/write/metric", Body(), "");
      ASSERT_TRUE(r.ok()) << r.status();
      if (r->status_code / 100 == 2) {
        Acknowledge(first, next_);
        continue;
      }
      ASSERT_EQ(r->status_code, 503) << r->body;
      EXPECT_NE(net::HeaderValue(r->headers, "Retry-After"), std::nullopt);
      if (!remote) {
        EXPECT_NE(r->body.find("pointsNotStored"), std::string::npos) << r->body;
      }
      ++refused;
      auto ping = agent.Post("/v1/ping", "", "", "GET");
      ASSERT_TRUE(ping.ok() && ping->status_code == 200) << "the agent answers while it refuses";
    }
    EXPECT_EQ(refused, refusals) << "the disk never filled up";
  }

  // One body written; true when it was acknowledged.
  bool WriteTaken(AgentProcess& agent) {
    const int first = next_;
    auto r = agent.Post("/v1/write/metric", Body(), "");
    if (!r.ok() || r->status_code != 200) return false;
    Acknowledge(first, next_);
    return true;
  }

  // The gateway takes bodies from now on.
  void GatewayUp() {
    tally_.SkipReceived();
    gw_.SetDefaultReply({.status = 200});
  }

  void Acknowledge(int first, int end) {
    for (int v = first; v < end; ++v) {
      acked_.insert(v);
      unconfirmed_.insert(v);
    }
  }

  // Values found delivered leave unconfirmed_, so a poll looks at each
  // acknowledged value once it arrived only once.
  bool AllAckedArrived() {
    tally_.Update();
    while (!unconfirmed_.empty() && tally_.Has(*unconfirmed_.begin())) {
      unconfirmed_.erase(unconfirmed_.begin());
    }
    return unconfirmed_.empty();
  }

  void Report(const char* name) {
    tally_.Update();
    int dups = 0;
    for (const auto& [v, seen] : tally_.Values()) dups += seen.count - 1;
    std::printf("%s: acknowledged %zu, delivered %zu, duplicates %d\n", name, acked_.size(),
                tally_.Values().size(), dups);
  }

  std::string Conf(const std::string& clean_interval) const {
    return absl::StrFormat(
        "  [halvern.wal]\n    path = \"%s\"\n    fail_cache_clean_interval = \"%s\"\n", wal_,
        clean_interval);
  }

  base::TestTempDir dir_;
  net::testing::StandInServer gw_;
  std::string wal_;
  bool mounted_ = false;
  testing::GatewayTally tally_{gw_, "/v1/write/metric", "v"};
  int run_ = 0;
  int next_ = 0;
  std::set<int> acked_;
  std::set<int> unconfirmed_;  // acknowledged, not yet seen delivered
};

TEST_F(FullDiskE2E, RefusesWhatItCannotKeepAndDeliversEveryAcknowledgedPoint) {
  gw_.SetDefaultReply({.status = 503});
  AgentProcess agent(dir_);
  agent.WriteConf(gw_.URL(), Conf("5s"), "", kNoRateLimit);
  ASSERT_NO_FATAL_FAILURE(agent.Start());
  ASSERT_NO_FATAL_FAILURE(WriteUntilRefused(agent, 3));
  GatewayUp();
  EXPECT_TRUE(Eventually([&] { return AllAckedArrived(); }, 2400)) << agent.Log();
  Report("short outage");
  // Space came back as the queues drained: writes are taken again.
  ++run_;
  EXPECT_TRUE(Eventually([&] { return WriteTaken(agent); }));
  EXPECT_TRUE(Eventually([&] { return AllAckedArrived(); }));
  const std::string log = agent.Log();
  EXPECT_EQ(log.find("invalid body"), std::string::npos);
  EXPECT_EQ(agent.Stop(), 0);
}

// The gateway stays down for several fail-cache intervals while the disk
// stays full and writes keep coming.
TEST_F(FullDiskE2E, LongOutageOnAFullDiskLosesNothingAcknowledged) {
  gw_.SetDefaultReply({.status = 503});
  AgentProcess agent(dir_);
  agent.WriteConf(gw_.URL(), Conf("1s"), "", kNoRateLimit);
  ASSERT_NO_FATAL_FAILURE(agent.Start());
  ASSERT_NO_FATAL_FAILURE(WriteUntilRefused(agent, 3));
  const absl::Time until = absl::Now() + absl::Seconds(5);
  while (absl::Now() < until) {
    ASSERT_NO_FATAL_FAILURE(WriteUntilRefused(agent, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  GatewayUp();
  EXPECT_TRUE(Eventually([&] { return AllAckedArrived(); }, 2400)) << agent.Log();
  Report("long outage");
  EXPECT_EQ(agent.Stop(), 0);
}

// Prometheus remote write is refused, not acknowledged, once its samples
// cannot be kept, so the sender keeps them; the refusal is counted under the
// category of its points.
TEST_F(FullDiskE2E, RemoteWriteIsRefusedWhenItsSamplesCannotBeKept) {
  gw_.SetDefaultReply({.status = 503});
  AgentProcess agent(dir_);
  std::ofstream(dir_.At("conf.d/remote.conf")) << "[[inputs.prom_remote_write]]\n";
  agent.WriteConf(gw_.URL(), Conf("5s"), "", kNoRateLimit);
  ASSERT_NO_FATAL_FAILURE(agent.Start());
  // The route comes with the input, which starts after a random delay.
  ASSERT_TRUE(Eventually([&] {
    auto r = agent.Post("/prom_remote_write", "", "application/x-protobuf");
    return r.ok() && r->status_code != 404;
  })) << agent.Log();
  ASSERT_NO_FATAL_FAILURE(WriteUntilRefused(agent, 3, /*remote=*/true));
  auto metrics = agent.Post("/metrics", "", "", "GET");
  ASSERT_TRUE(metrics.ok()) << metrics.status();
  EXPECT_THAT(
      metrics->body,
      HasSubstr("quorvel_error_total{category=\"metric\",source=\"prom_remote_write\"} 3\n"));
  EXPECT_THAT(metrics->body,
              ContainsRegex("\nquorvel_last_err\\{category=\"metric\",error=\"[^\"]*"
                            "No space left on device[^\"]*\",input=\"prom_remote_write\""));
  EXPECT_THAT(metrics->body, Not(HasSubstr("category=\"unknown\"")));
  GatewayUp();
  EXPECT_TRUE(Eventually([&] { return AllAckedArrived(); }, 2400)) << agent.Log();
  Report("remote write");
  EXPECT_EQ(agent.Stop(), 0);
}

// A file system whose inodes are used up is a full disk: writes are refused
// with the cause while the agent keeps running, and taken again once there
// is room.
class FullInodesE2E : public FullDiskE2E {
 protected:
  std::string MountOptions() const override { return "size=64m,nr_inodes=256"; }

  // Takes every inode left; true when the file system refused one more.
  bool UseUpInodes() {
    std::filesystem::create_directories(Filler());
    for (int i = 0; i < 100000; ++i) {
      const std::string f = absl::StrCat(Filler(), "/", i);
      const int fd = ::open(f.c_str(), O_CREAT | O_WRONLY, 0600);
      if (fd < 0) return errno == ENOSPC;
      ::close(fd);
    }
    return false;
  }

  std::string Filler() const { return wal_ + "/filler"; }
};

TEST_F(FullInodesE2E, RefusesWritesUntilInodesAreFreed) {
  gw_.SetDefaultReply({.status = 503});
  AgentProcess agent(dir_);
  agent.WriteConf(gw_.URL(), Conf("1s"), "", kNoRateLimit);
  ASSERT_NO_FATAL_FAILURE(agent.Start());
  ASSERT_TRUE(UseUpInodes());
  ASSERT_NO_FATAL_FAILURE(WriteUntilRefused(agent, 3));
  ASSERT_TRUE(agent.Running()) << agent.Log();
  std::filesystem::remove_all(Filler());
  GatewayUp();
  EXPECT_TRUE(Eventually([&] { return AllAckedArrived(); }, 2400)) << agent.Log();
  ++run_;
  EXPECT_TRUE(Eventually([&] { return WriteTaken(agent); })) << agent.Log();
  EXPECT_TRUE(Eventually([&] { return AllAckedArrived(); })) << agent.Log();
  Report("inodes used up");
  EXPECT_EQ(agent.Stop(), 0);
}

// Started on a file system without a free inode, the agent runs, refuses
// writes, and takes them once inodes are freed.
TEST_F(FullInodesE2E, StartsWithoutInodesAndTakesWritesOnceFreed) {
  ASSERT_TRUE(UseUpInodes());
  AgentProcess agent(dir_);
  agent.WriteConf(gw_.URL(), Conf("1s"), "", kNoRateLimit);
  ASSERT_NO_FATAL_FAILURE(agent.Start());
  ASSERT_NO_FATAL_FAILURE(WriteUntilRefused(agent, 1));
  EXPECT_TRUE(acked_.empty());
  std::filesystem::remove_all(Filler());
  EXPECT_TRUE(Eventually([&] { return WriteTaken(agent); })) << agent.Log();
  EXPECT_TRUE(Eventually([&] { return AllAckedArrived(); })) << agent.Log();
  EXPECT_EQ(agent.Stop(), 0);
}

}  // namespace
}  // namespace qv::agent
