// The console and syslog loggers, and which one a service hands out.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "service/sysv.h"
#include "service/test_support.h"

namespace qv::service {
namespace {

using ::testing::MatchesRegex;
using testing::TempDir;

// A syslog daemon's datagram socket.
class Listener {
 public:
  // Binding creates the socket file, so its directory must exist and the path must be free.
  // Failure is kept in bound_ for the test to assert.
  explicit Listener(std::string path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed addr supplies the terminator.
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Listener() { Close(); }
  bool bound() const { return bound_; }
  // Blocks until a datagram arrives and returns exactly one, so call it only after a successful
  // send.
  std::string Receive() {
    char buf[2048];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
  }
  // Resetting fd_ lets the destructor run after an explicit Close without closing a number that
  // may have been reused.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST(ConsoleLogger, LineFormat) {
  EXPECT_THAT(ConsoleLine("I: ", "started"),
              MatchesRegex("I: [0-9]{2}:[0-9]{2}:[0-9]{2} started\n"));
  // A message that already ends in a line feed doesn't get a second one.
  EXPECT_THAT(ConsoleLine("E: ", "x\n"), MatchesRegex("E: [0-9:]{8} x\n"));
  EXPECT_TRUE(ConsoleLogger()->Infof("%d", 1).ok());
}

TEST(SysLogger, SeveritiesTagAndFailedSends) {
  TempDir t;
  Listener daemon(t.Mkdir("dev") + "/log");
  ASSERT_TRUE(daemon.bound());
  // Declared before the logger, whose sink refers to it, so it is destroyed later.
  std::vector<absl::Status> sunk;
  // The first path doesn't exist, which makes the logger move on to the second.
  auto log = NewSysLogger("quorvel", [&](const absl::Status& s) { sunk.push_back(s); },
                          {t.path() + "/missing", t.path() + "/dev/log"});
  ASSERT_TRUE(log.ok()) << log.status();
  std::string tag = absl::StrCat(" quorvel\\[", ::getpid(), "\\]: ");
  ASSERT_TRUE((*log)->Infof("up %d", 1).ok());
  EXPECT_THAT(daemon.Receive(),
              MatchesRegex("<6>[A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8}" + tag + "up 1"));
  // MatchesRegex has to match the whole text, so this also shows that the trailing line feed was
  // stripped.
  ASSERT_TRUE((*log)->Warning("careful\n").ok());
  EXPECT_THAT(daemon.Receive(), MatchesRegex("<4>.*" + tag + "careful"));
  ASSERT_TRUE((*log)->Error("down").ok());
  EXPECT_THAT(daemon.Receive(), MatchesRegex("<3>.*" + tag + "down"));

  // The logger stays connected to a socket that is now closed, so the next send fails. The earlier
  // sends succeeded, hence a single status in the sink.
  daemon.Close();
  EXPECT_FALSE((*log)->Info("lost").ok());
  ASSERT_EQ(sunk.size(), 1u);
  // Close also removed the socket file, so a new connection fails as well.
  EXPECT_FALSE(NewSysLogger("quorvel", nullptr, {t.path() + "/dev/log"}).ok());
}

TEST(ServiceLogger, ConsoleWhenInteractiveElseSyslog) {
  TempDir t;
  auto config = std::make_shared<Config>();
  config->Name = "quorvel";
  SystemV svc(nullptr, "unix-systemv", config, Host{t.path(), nullptr});
  std::string stat = absl::StrCat("proc/", ::getppid(), "/stat");
  // The parent is named systemd in both halves of the test. Only the cgroup text changes, and with
  // it the answer: the container path gives the console, /init.scope the system logger.
  t.Write(stat, absl::StrCat(::getppid(), " (systemd) S"));
  t.Write("proc/1/cgroup", "0::/docker/x\n");
  auto console = svc.Logger(nullptr);
  ASSERT_TRUE(console.ok());
  EXPECT_EQ(*console, ConsoleLogger());

  t.Write("proc/1/cgroup", "0::/init.scope\n");
  EXPECT_FALSE(svc.Logger(nullptr).ok());  // not interactive and no syslog daemon
  Listener daemon(t.Mkdir("dev") + "/log");
  // The same service object now succeeds, because the socket is looked for on each call.
  auto sys = svc.Logger(nullptr);
  ASSERT_TRUE(sys.ok());
  EXPECT_NE(*sys, ConsoleLogger());
  EXPECT_TRUE(svc.SystemLogger(nullptr).ok());
}

}  // namespace
}  // namespace qv::service
