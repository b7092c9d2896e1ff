// Init-system detection over fake roots, and the probes behind Interactive.

#include "service/detect.h"

#include <unistd.h>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "service/service.h"
#include "service/test_support.h"

namespace qv::service {
namespace {

using testing::RecordingRunner;
using testing::TempDir;

// One fake host: setup fills the root directory and scripts the runner, and platform is the name
// the chosen system must report.
struct DetectCase {
  std::string name;
  std::function<void(const TempDir&, RecordingRunner&)> setup;
  std::string platform;
};

TEST(Detect, ChoosesTheFirstMatchingSystem) {
  const std::string version = "/sbin/initctl --version";
  const std::vector<DetectCase> cases = {
      {"nothing", [](const TempDir&, RecordingRunner&) {}, "unix-systemv"},
      {"run dir", [](const TempDir& t, RecordingRunner&) { t.Mkdir("run/systemd/system"); },
       "linux-systemd"},
      {"run dir beats initctl",
       [&](const TempDir& t, RecordingRunner& r) {
         // Both systemd and upstart would match this host, so the result shows that systemd is
         // asked first.
         t.Mkdir("run/systemd/system");
         t.Write("sbin/initctl", "", 0755);
         r.Answer(t.path() + version, "initctl (upstart 1.12.1)\n");
       },
       "linux-systemd"},
      {"comm with blanks",
       [](const TempDir& t, RecordingRunner&) { t.Write("proc/1/comm", " systemd\r\n"); },
       "linux-systemd"},
      {"comm of another init",
       [](const TempDir& t, RecordingRunner&) { t.Write("proc/1/comm", "systemd2\n"); },
       "unix-systemv"},
      {"upstart bridge",
       [](const TempDir& t, RecordingRunner&) { t.Write("sbin/upstart-udev-bridge", ""); },
       "linux-upstart"},
      {"initctl of upstart",
       [&](const TempDir& t, RecordingRunner& r) {
         t.Write("sbin/initctl", "", 0755);
         r.Answer(t.path() + version, "initctl (upstart 1.12.1)\n");
       },
       "linux-upstart"},
      {"initctl of something else",
       [&](const TempDir& t, RecordingRunner& r) {
         t.Write("sbin/initctl", "", 0755);
         // The file exists and runs well, but its output lacks the upstart marker, so the choice
         // falls through to System V.
         r.Answer(t.path() + version, "initctl 2.0\n");
       },
       "unix-systemv"},
      {"initctl that fails",
       [&](const TempDir& t, RecordingRunner& r) {
         t.Write("sbin/initctl", "", 0755);
         // The output would match; the exit status of 1 is what rules upstart out.
         r.AnswerExit(t.path() + version, 1, "initctl (upstart 1.12.1)\n");
       },
       "unix-systemv"},
      {"openrc-init on the path",
       [](const TempDir&, RecordingRunner& r) { r.on_path.insert("openrc-init"); }, "linux-openrc"},
      {"inittab of openrc",
       [](const TempDir& t, RecordingRunner&) {
         // The sysinit line must name openrc and then sysinit again after it; the first line of
         // the file plays no part.
         t.Write("etc/inittab", "id:3:initdefault:\n::sysinit:/sbin/openrc sysinit\n");
       },
       "linux-openrc"},
      {"inittab of sysvinit",
       [](const TempDir& t, RecordingRunner&) {
         t.Write("etc/inittab", "si::sysinit:/etc/init.d/rcS\n");
       },
       "unix-systemv"},
  };
  for (const auto& tc : cases) {
    // A fresh root and runner per case keep one setup from leaking into the next. The chosen
    // system is global and is replaced by the ChooseSystem call below.
    TempDir root;
    auto runner = std::make_shared<RecordingRunner>();
    tc.setup(root, *runner);
    ChooseSystem(LinuxSystems(Host{root.path(), runner}));
    ASSERT_NE(ChosenSystem(), nullptr);
    EXPECT_EQ(ChosenSystem()->String(), tc.platform) << tc.name;
    // The candidates stay listed whether or not they match the host.
    EXPECT_EQ(AvailableSystems().size(), 4u);
  }
}

TEST(IsInContainer, ExaminesOnlyTheFirstSixLines) {
  TempDir t;
  // Despite its name this holds five lines; the cases below append the sixth, and one of them a
  // seventh.
  std::string six = "1:a:/\n2:b:/\n3:c:/\n4:d:/\n5:e:/\n";
  EXPECT_TRUE(*IsInContainer(t.Write("docker", six + "6:f:/docker/abc\n")));
  EXPECT_TRUE(*IsInContainer(t.Write("lxc", "0::/lxc/payload\n")));
  EXPECT_FALSE(*IsInContainer(t.Write("seventh", six + "6:f:/\n7:g:/docker/abc\n")));
  // An empty file is a plain "no", while the missing file below is an error.
  EXPECT_FALSE(*IsInContainer(t.Write("empty", "")));
  EXPECT_FALSE(IsInContainer(t.path() + "/missing").ok());
  // 70 * 1024 is 71680 characters, above the limit of 65536 for one line.
  EXPECT_FALSE(IsInContainer(t.Write("long", std::string(70 * 1024, 'x') + "\n")).ok());
}

TEST(IsInteractive, FollowsContainerAndParentName) {
  TempDir t;
  Host host{t.path(), std::make_shared<RecordingRunner>()};
  EXPECT_FALSE(IsInteractive(host).ok());  // no cgroup file
  t.Write("proc/1/cgroup", "0::/init.scope\n");
  // IsInteractive asks the system for its real parent, so the fake stat file must carry that same
  // process number.
  std::string stat = absl::StrCat("proc/", ::getppid(), "/stat");
  t.Write(stat, absl::StrCat(::getppid(), " (systemd) S 1 1"));
  EXPECT_FALSE(*IsInteractive(host));
  t.Write(stat, absl::StrCat(::getppid(), " (bash) S 1 1"));
  EXPECT_TRUE(*IsInteractive(host));
  EXPECT_EQ(*BinaryName(host, ::getppid()), "bash");
  // The container check comes first and outweighs a parent named systemd.
  t.Write("proc/1/cgroup", "0::/docker/abc\n");
  t.Write(stat, absl::StrCat(::getppid(), " (systemd) S 1 1"));
  EXPECT_TRUE(*IsInteractive(host));
}

}  // namespace
}  // namespace qv::service
