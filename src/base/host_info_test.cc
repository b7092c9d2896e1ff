/*
 * Checks the host helpers against the real system, using a temporary directory, an extra
 * descriptor and whatever network is present. Because the address found depends on the machine,
 * one test accepts either outcome, while the last builds a known network in a forked child and
 * reads the child's answer through a pipe.
 */
#include "base/host_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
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
  // The link exists but its target does not, so a check that did not follow links would wrongly
  // report true.
  ASSERT_EQ(symlink((dir + "/missing").c_str(), (dir + "/dangling").c_str()), 0);
  EXPECT_FALSE(FileExist(dir + "/dangling"));
  EXPECT_FALSE(FileExist(dir + "/missing/below"));
  std::filesystem::remove_all(dir);
}

TEST(HostInfo, OpenFilesCountsDescriptors) {
  const int before = OpenFiles();
  ASSERT_GT(before, 0);
  const int fd = open("/dev/null", O_RDONLY);
  // OpenFiles discounts its own directory stream in both calls, so only the new descriptor makes a
  // difference.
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

TEST(HostInfo, AddressLabelsOfAnInterface) {
  struct Case {
    const char* label;
    const char* interface;
    bool on;
  };
  const Case cases[] = {
      {"eth0", "eth0", true},   {"eth0:1", "eth0", true}, {"eth0:backup", "eth0", true},
      {"eth01", "eth0", false}, {"eth", "eth0", false},   {"eth1:0", "eth0", false},
      {"q0:1", "q0", true},     {"", "q0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressOnInterface(c.label, c.interface), c.on) << c.label << " on " << c.interface;
  }
}

// In a network namespace of its own, whose one global address carries an
// alias label and which has no route out.
TEST(HostInfo, FallbackFindsAnAliasLabelledAddress) {
  // Creating a namespace and configuring interfaces need privileges and the ip tool, so the test
  // is skipped without them.
  if (geteuid() != 0 || std::system("command -v ip >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root and ip(8)";
  }
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(out[0]);
    // Done in the child so that the parent keeps its own network. Exit codes 2 and 3 mean the
    // setup failed, and 4 means the answer was not fully written.
    if (unshare(CLONE_NEWNET) != 0) _exit(2);
    if (std::system("ip link set lo up && ip link add q0 type veth peer name q1 && "
                    "ip link set q0 up && ip link set q1 up && "
                    "ip addr add 10.9.9.9/24 dev q0 label q0:1") != 0) {
      _exit(3);
    }
    absl::StatusOr<std::string> ip = LocalIP();
    const std::string text = ip.ok() ? *ip : std::string(ip.status().message());
    // _exit leaves without running the exit handlers and buffered output inherited from the test
    // process.
    _exit(write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 4);
  }
  // The parent must drop its copy of the write end, or the read loop would never see end of file
  // after the child exits.
  close(out[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A setup failure says nothing about the code under test, so it skips rather than fails.
  if (WIFEXITED(status) && (WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 3)) {
    GTEST_SKIP() << "no network namespace with a veth pair here";
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The address is listed under "q0:1", so a scan matching only the bare name "q0" would have sent
  // "no IP found".
  EXPECT_EQ(got, "10.9.9.9");
}

}  // namespace
}  // namespace qv::base
