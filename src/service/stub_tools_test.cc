// The systemd, OpenRC and Upstart backends through the real process runner
// against stub tools that keep a service state and record their command
// lines, as the hosts' own tools would be called.

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "service/agent.h"
#include "service/test_support.h"

namespace qv::service {
namespace {

using ::testing::ElementsAreArray;
using testing::Slurp;
using testing::TempDir;

// @LOG@ is the call log, @STATE@ exists while the service runs, @ROOT@ the
// fake root. Each stub answers as its real tool does for these calls.
constexpr char kSystemctl[] = R"sh(#!/bin/sh
echo "systemctl $*" >> "@LOG@"
case "$1" in
  --version) echo "systemd 252 (252.38-1~deb12u1)" ;;
  is-active) if [ -f "@STATE@" ]; then echo active; else echo inactive; exit 3; fi ;;
  list-unit-files)
    if [ -f "@ROOT@/etc/systemd/system/$4" ]; then echo "$4 enabled"; else echo "0 unit files listed."; exit 1; fi ;;
  start|restart) touch "@STATE@" ;;
  stop) rm -f "@STATE@" ;;
esac
)sh";
// The service name is the first argument and the action the second, unlike the other stubs. Status
// checks the state file before the script file: running exits 0, stopped 3 and unknown 1. The
// backslash keeps the shell from taking the backtick as a command substitution.
constexpr char kRcService[] = R"sh(#!/bin/sh
echo "rc-service $*" >> "@LOG@"
case "$2" in
  start) touch "@STATE@" ;;
  stop) rm -f "@STATE@" ;;
  status)
    if [ -f "@STATE@" ]; then echo " * status: started"; exit 0; fi
    if [ -f "@ROOT@/etc/init.d/$1" ]; then echo " * status: stopped"; exit 3; fi
    echo " * rc-service: service \`$1' does not exist" >&2; exit 1 ;;
esac
)sh";
// Only records the call; the exit status 0 of echo stands for success.
constexpr char kRcUpdate[] = R"sh(#!/bin/sh
echo "rc-update $*" >> "@LOG@"
)sh";
// A stopped job and an unknown one differ in exit status as well as in text: "stop/waiting" exits
// 0, "Unknown job" exits 1.
constexpr char kInitctl[] = R"sh(#!/bin/sh
echo "initctl $*" >> "@LOG@"
case "$1" in
  --version) echo "initctl (upstart 1.12.1)" ;;
  start|restart) touch "@STATE@" ;;
  stop) rm -f "@STATE@" ;;
  status)
    if [ -f "@STATE@" ]; then echo "$2 start/running, process 4242"; exit 0; fi
    if [ -f "@ROOT@/etc/init/$2.conf" ]; then echo "$2 stop/waiting"; exit 0; fi
    echo "initctl: Unknown job: $2" >&2; exit 1 ;;
esac
)sh";

// One init system: what the fake root needs to be detected as that system, and what a full life
// cycle must leave behind.
struct StubCase {
  std::string platform;
  std::vector<std::string> dirs;  // under the root, made before detection
  std::string service_file;       // under the root, written by Install
  // The exact command lines in order, from install to the last status query; those of detection
  // are left out.
  std::vector<std::string> calls;
};

class StubTools : public ::testing::Test {
 protected:
  // Fills in the placeholders with absolute paths, so a stub uses the same log and state file
  // wherever it is placed or started from.
  void Stub(const std::string& rel, const char* body) {
    tmp_.Write(rel,
               absl::StrReplaceAll(body, {{"@LOG@", tmp_.path() + "/calls"},
                                          {"@STATE@", tmp_.path() + "/running"},
                                          {"@ROOT@", tmp_.path() + "/root"}}),
               0755);
  }
  // Reads the log and deletes it, so each call returns just the command lines added since the one
  // before.
  std::vector<std::string> Calls() {
    std::vector<std::string> calls =
        absl::StrSplit(Slurp(tmp_.path() + "/calls"), '\n', absl::SkipEmpty());
    ::unlink((tmp_.path() + "/calls").c_str());
    return calls;
  }
  TempDir tmp_;
};

TEST_F(StubTools, LifecycleThroughControl) {
  Stub("bin/systemctl", kSystemctl);
  Stub("bin/rc-service", kRcService);
  Stub("bin/rc-update", kRcUpdate);
  Stub("bin/initctl", kInitctl);
  const std::string root = tmp_.path() + "/root";
  // With systemd, an "inactive" answer is followed by list-unit-files, which separates stopped
  // from not installed; an "active" answer needs no second query. OpenRC's restart appears as a
  // stop and a start.
  const std::vector<StubCase> cases = {
      {"linux-systemd",
       {"run/systemd/system", "etc/systemd/system"},
       "/etc/systemd/system/quorvel.service",
       {"systemctl --version", "systemctl enable quorvel.service", "systemctl daemon-reload",
        "systemctl is-active quorvel.service",
        "systemctl list-unit-files -t service quorvel.service", "systemctl start quorvel.service",
        "systemctl is-active quorvel.service", "systemctl restart quorvel.service",
        "systemctl stop quorvel.service", "systemctl is-active quorvel.service",
        "systemctl list-unit-files -t service quorvel.service", "systemctl disable quorvel.service",
        "systemctl is-active quorvel.service",
        "systemctl list-unit-files -t service quorvel.service"}},
      {"linux-openrc",
       {"etc/init.d"},
       "/etc/init.d/quorvel",
       {"rc-update add quorvel", "rc-service quorvel status", "rc-service quorvel start",
        "rc-service quorvel status", "rc-service quorvel stop", "rc-service quorvel start",
        "rc-service quorvel stop", "rc-service quorvel status", "rc-update delete quorvel",
        "rc-service quorvel status"}},
      {"linux-upstart",
       {"etc/init"},
       "/etc/init/quorvel.conf",
       {"initctl --version", "initctl --version", "initctl status quorvel", "initctl start quorvel",
        "initctl status quorvel", "initctl restart quorvel", "initctl stop quorvel",
        "initctl status quorvel", "initctl status quorvel"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.platform);
    // Clears what the previous case left, or its directories could lead detection to the wrong
    // system. The stubs in bin lie outside the root and stay.
    std::filesystem::remove_all(root);
    for (const auto& d : tc.dirs) tmp_.Mkdir("root/" + d);
    std::string search = tmp_.path() + "/bin";
    if (tc.platform == "linux-openrc") {
      // Kept in a directory of its own rather than in the shared bin, so it is on the search path
      // for this case alone.
      tmp_.Write("openrc/openrc-init", "", 0755);
      search += ":" + tmp_.path() + "/openrc";
    }
    // This copy lies inside the root, so it must be written after the root was cleared.
    if (tc.platform == "linux-upstart") Stub("root/sbin/initctl", kInitctl);
    // Detection runs inside this call, so directories and stubs must be in place by now. It also
    // replaces the choice made for the previous case.
    ChooseSystem(LinuxSystems(Host{root, std::make_shared<ProcessRunner>(search)}));
    auto svc = New(std::make_shared<Program>(), std::make_shared<Config>(DefaultServiceConfig()));
    ASSERT_TRUE(svc.ok());
    Service& s = **svc;
    // Stops here if another system was detected, since the expected calls below would then mean
    // nothing.
    ASSERT_EQ(s.Platform(), tc.platform);
    Calls();  // detection's own probes

    ASSERT_TRUE(Control(s, "install").ok());
    EXPECT_TRUE(PathExists(root + tc.service_file));
    EXPECT_EQ(*s.Status(), Status::kStopped);
    ASSERT_TRUE(Control(s, "start").ok());
    EXPECT_EQ(*s.Status(), Status::kRunning);
    ASSERT_TRUE(Control(s, "restart").ok());
    // Removes the state file. The stubs look at it before the service file, so without this step
    // they would still report a running service after the uninstall.
    ASSERT_TRUE(Control(s, "stop").ok());
    EXPECT_EQ(*s.Status(), Status::kStopped);
    ASSERT_TRUE(Control(s, "uninstall").ok());
    EXPECT_FALSE(PathExists(root + tc.service_file));
    auto gone = s.Status();
    EXPECT_FALSE(gone.ok());
    // rc-service gives a plain exit status 1 for an unknown service, and the OpenRC backend passes
    // it on as is; the other two report the not-installed error.
    if (tc.platform == "linux-openrc") {
      EXPECT_EQ(gone.status().message(), "exit status 1");
    } else {
      EXPECT_TRUE(IsNotInstalled(gone.status())) << gone.status();
    }
    // Compares order and number too, so an extra or repeated query fails the test even when every
    // result above was right.
    EXPECT_THAT(Calls(), ElementsAreArray(tc.calls));
  }
}

}  // namespace
}  // namespace qv::service
