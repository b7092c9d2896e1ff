// The built agent with its write-ahead queues on a small filesystem (a
// tmpfs in a private mount namespace, so root only) and the gateway down:
// writes are refused with 503 once the disk is full, never acknowledged and
// lost, and every acknowledged point arrives once the gateway is back.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <map>
#include <set>

#include "absl/strings/str_format.h"
#include "agent/e2e_fixture.h"

namespace qv::agent {
namespace {

using testing::AgentProcess;
using testing::Eventually;

constexpr int kLines = 1000;
// Writes follow one another as fast as the agent answers; the limiter is
// not what is tested here.
constexpr const char* kNoRateLimit = "  request_rate_limit = 0.0\n";

class FullDiskE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    wal_ = dir_.At("wal");
    std::filesystem::create_directories(wal_);
    ASSERT_EQ(::mount("tmpfs", wal_.c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(wal_.c_str(), MNT_DETACH);
  }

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

  // Writes until the agent has refused `refusals` bodies; the values of the
  // acknowledged points go into acked_.
  void WriteUntilRefused(AgentProcess& agent, int refusals) {
    int refused = 0;
    for (int n = 0; n < 5000 && refused < refusals; ++n) {
      const int first = next_;
      absl::StatusOr<net::Response> r = agent.Post("/v1/write/metric", Body(), "");
      ASSERT_TRUE(r.ok()) << r.status();
      if (r->status_code == 200) {
        for (int v = first; v < next_; ++v) acked_.insert(v);
        continue;
      }
      ASSERT_EQ(r->status_code, 503) << r->body;
      EXPECT_NE(net::HeaderValue(r->headers, "Retry-After"), std::nullopt);
      EXPECT_NE(r->body.find("pointsNotStored"), std::string::npos) << r->body;
      ++refused;
      auto ping = agent.Post("/v1/ping", "", "", "GET");
      ASSERT_TRUE(ping.ok() && ping->status_code == 200) << "the agent answers while it refuses";
    }
    EXPECT_EQ(refused, refusals) << "the disk never filled up";
  }

  // The gateway takes bodies from now on.
  void GatewayUp() {
    up_since_ = gw_.RequestCount();
    gw_.SetDefaultReply({.status = 200});
  }

  // Values of every point the gateway took (answered 200), with their counts.
  std::map<int64_t, int> Delivered() {
    std::map<int64_t, int> seen;
    const std::vector<net::testing::RecordedRequest> reqs = gw_.Requests();
    for (size_t i = up_since_; i < reqs.size(); ++i) {
      if (reqs[i].path != "/v1/write/metric") continue;
      absl::StatusOr<std::vector<point::PointRef>> pts = testing::DecodeGatewayBody(reqs[i]);
      EXPECT_TRUE(pts.ok()) << pts.status();
      if (!pts.ok()) continue;
      for (const auto& p : *pts) {
        const point::PlainValue v = p->Get("v");
        if (const auto* n = std::get_if<int64_t>(&v.v)) ++seen[*n];
      }
    }
    return seen;
  }

  bool AllAckedArrived() {
    const std::map<int64_t, int> seen = Delivered();
    for (int v : acked_) {
      if (seen.count(v) == 0) return false;
    }
    return true;
  }

  void Report(const char* name) {
    const std::map<int64_t, int> seen = Delivered();
    int dups = 0;
    for (const auto& [v, n] : seen) dups += n - 1;
    std::printf("%s: acknowledged %zu, delivered %zu, duplicates %d\n", name, acked_.size(),
                seen.size(), dups);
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
  size_t up_since_ = 0;
  int run_ = 0;
  int next_ = 0;
  std::set<int> acked_;
};

TEST_F(FullDiskE2E, RefusesWhatItCannotKeepAndDeliversEveryAcknowledgedPoint) {
  gw_.SetDefaultReply({.status = 503});
  AgentProcess agent(dir_);
  agent.WriteConf(gw_.URL(), Conf("30s"), "", kNoRateLimit);
  agent.Start();
  WriteUntilRefused(agent, 3);
  GatewayUp();
  EXPECT_TRUE(Eventually([&] { return AllAckedArrived(); }, 2400)) << agent.Log();
  Report("short outage");
  // Space came back as the queues drained: writes are taken again.
  ++run_;
  EXPECT_TRUE(Eventually([&] {
    const int first = next_;
    auto r = agent.Post("/v1/write/metric", Body(), "");
    if (!r.ok() || r->status_code != 200) return false;
    for (int v = first; v < next_; ++v) acked_.insert(v);
    return true;
  }));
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
  agent.Start();
  WriteUntilRefused(agent, 3);
  const absl::Time until = absl::Now() + absl::Seconds(5);
  while (absl::Now() < until) {
    WriteUntilRefused(agent, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  GatewayUp();
  EXPECT_TRUE(Eventually([&] { return AllAckedArrived(); }, 2400)) << agent.Log();
  Report("long outage");
  EXPECT_EQ(agent.Stop(), 0);
}

}  // namespace
}  // namespace qv::agent
