// A writer process killed with SIGKILL at random moments, again and again:
// after the last round every record it reported as put is read back exactly
// once, records it did not get to report at most once, none corrupted.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "absl/strings/numbers.h"
#include "base/strview.h"
#include "diskcache/disk_cache.h"
#include "diskcache/test_util.h"
#include "gtest/gtest.h"

namespace qv::diskcache {
namespace {

using testing::TempDir;

// Variable-length records whose bytes all derive from the id.
std::string Payload(int64_t id) {
  std::string p = absl::StrCat(id, "|");
  p.resize(p.size() + static_cast<size_t>(id % 300), static_cast<char>('A' + id % 23));
  return p;
}

std::optional<int64_t> IdOf(std::string_view r) {
  size_t bar = r.find('|');
  int64_t id = 0;
  if (bar == std::string_view::npos || !absl::SimpleAtoi(base::ToAbsl(r.substr(0, bar)), &id)) {
    return std::nullopt;
  }
  if (r != Payload(id)) return std::nullopt;
  return id;
}

[[noreturn]] void WriterChild(const std::string& dir, int64_t first_id, int ack_fd) {
  auto c = Open({WithPath(dir), WithBatchSize(4096), WithNoSync(true)});
  if (!c.ok()) ::_exit(3);
  for (int64_t id = first_id;; ++id) {
    if (!(*c)->Put(Payload(id)).ok()) ::_exit(4);
    if (::write(ack_fd, &id, sizeof id) != sizeof id) ::_exit(5);
  }
}

TEST(CrashTest, KilledWriterLosesNoReportedRecord) {
  constexpr int kRounds = 200;
  TempDir dir;
  std::mt19937 rng(12345);
  std::map<int64_t, bool> acked;  // id -> reported as put
  int64_t next_id = 0;
  for (int round = 0; round < kRounds; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      WriterChild(dir.path(), next_id, fds[1]);
    }
    ::close(fds[1]);
    // The first report shows the child is putting (a slow start, as under a
    // sanitizer, would otherwise leave whole rounds without a put).
    int64_t id;
    int64_t last = next_id - 1;
    if (::read(fds[0], &id, sizeof id) == sizeof id) {
      acked[id] = true;
      last = id;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself with " << WEXITSTATUS(status);
    while (::read(fds[0], &id, sizeof id) == sizeof id) {
      acked[id] = true;
      last = id;
    }
    ::close(fds[0]);
    // The record after the last report may or may not have made it.
    acked.emplace(last + 1, false);
    next_id = last + 2;
  }
  auto c = testing::MustOpen({WithPath(dir.path()), WithWakeup(absl::Nanoseconds(1))});
  ASSERT_NE(c, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::map<int64_t, int> times_read;
  int corrupted = 0;
  int64_t previous = -1;
  int out_of_order = 0;
  for (;;) {
    absl::Status s = c->Get([&](std::string_view r) {
      std::optional<int64_t> id = IdOf(r);
      if (!id) {
        ++corrupted;
        return absl::OkStatus();
      }
      ++times_read[*id];
      if (*id <= previous) ++out_of_order;
      previous = *id;
      return absl::OkStatus();
    });
    if (IsNoData(s)) break;
    ASSERT_TRUE(s.ok()) << s;
  }
  EXPECT_EQ(corrupted, 0);
  EXPECT_EQ(out_of_order, 0);
  EXPECT_EQ(c->Stats().dropped_bad_data_file.count, 0);
  int reported = 0;
  for (const auto& [id, was_acked] : acked) {
    int n = times_read.count(id) ? times_read[id] : 0;
    if (was_acked) {
      ++reported;
      EXPECT_EQ(n, 1) << "record " << id;
    } else {
      EXPECT_LE(n, 1) << "record " << id;
    }
  }
  for (const auto& [id, n] : times_read) EXPECT_TRUE(acked.count(id)) << "unknown record " << id;
  EXPECT_GT(reported, kRounds);
}

}  // namespace
}  // namespace qv::diskcache
