// The System V backend for real: inside a private mount and pid namespace
// (overlays on /etc and /var, an empty /run, so no systemd), Control
// installs, starts, restarts, stops and uninstalls a small program through
// the host's own `service` tool.
//
// The outer test builds the namespace and runs this binary again inside it,
// with only the inner test selected.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "absl/strings/str_cat.h"
#include "base/test_own_case.h"
#include "gtest/gtest.h"
#include "service/service.h"
#include "service/test_support.h"

namespace qv::service {
namespace {

using testing::Slurp;
using testing::TempDir;

constexpr char kInsideEnv[] = "QV_SERVICE_IN_NAMESPACE";

class Idle : public Interface {
 public:
  absl::Status Start(Service&) override { return absl::OkStatus(); }
  absl::Status Stop(Service&) override { return absl::OkStatus(); }
};

TEST(SysvNamespace, ServiceLifecycleThroughTheHostTools) {
  if (std::getenv(kInsideEnv)) GTEST_SKIP() << "already inside";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for the namespace";
  ProcessRunner finder;
  if (!finder.LookPath("unshare") || !finder.LookPath("service")) {
    GTEST_SKIP() << "needs unshare and service";
  }
  TempDir tmp;
  base::LeaveGtestShardToParent();
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // bash stays process 1 of the namespace (the command is not its last, so
  // it is not exec'd) and reaps the service's daemon once it is killed.
  std::string script = tmp.Write(
      "inner.sh", absl::StrCat(R"(set -e
T=")",
                               tmp.path(), R"("
for d in etc var; do
  mkdir -p "$T/$d.up" "$T/$d.wk"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$T/$d.up,workdir=$T/$d.wk" "/$d"
done
mount -t tmpfs tmpfs /run
set +e
)",
                               kInsideEnv, "=1 \"", self,
                               R"(" --gtest_filter=SysvNamespace.Inside > "$T/inner.log" 2>&1
status=$?
exit $status
)"));
  ProcessRunner runner;
  CommandResult r = runner.Run("timeout", false,
                               {"120", "unshare", "--mount", "--pid", "--fork", "--mount-proc",
                                "--propagation", "private", "/bin/bash", script});
  std::string log = Slurp(tmp.path() + "/inner.log");
  if (log.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << log;
  EXPECT_TRUE(r.error.ok()) << r.error << "\n" << log;
  EXPECT_NE(log.find("[       OK ] SysvNamespace.Inside"), std::string::npos) << log;
  // Everything the service wrote stayed in the namespace's overlays.
  EXPECT_FALSE(std::filesystem::exists("/etc/init.d/qvtestsvc"));
  EXPECT_TRUE(std::filesystem::is_symlink(tmp.path() + "/etc.up/rc2.d/S50qvtestsvc"));
}

absl::StatusOr<Status> WaitFor(Service& svc, Status want) {
  absl::StatusOr<Status> got;
  for (int i = 0; i < 50; ++i) {
    got = svc.Status();
    if (got.ok() && *got == want) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return got;
}

TEST(SysvNamespace, Inside) {
  if (!std::getenv(kInsideEnv)) GTEST_SKIP() << "runs inside the namespace only";
  ChooseSystem(LinuxSystems(LocalHost()));
  ASSERT_NE(ChosenSystem(), nullptr);
  ASSERT_EQ(ChosenSystem()->String(), "unix-systemv");

  TempDir tmp;
  std::string program = tmp.Write("my prog", R"(#!/bin/sh
printf '%s|' "$@" > started.$$
trap 'exit 0' TERM
while :; do sleep 1 & wait $!; done
)",
                                  0755);
  auto config = std::make_shared<Config>();
  config->Name = "qvtestsvc";
  config->DisplayName = "qvtestsvc";
  config->Description = "service layer test";
  config->Executable = program;
  config->Arguments = {"--flag", "a b"};
  config->WorkingDirectory = tmp.path();
  auto svc = New(std::make_shared<Idle>(), config);
  ASSERT_TRUE(svc.ok()) << svc.status();
  Service& s = **svc;
  EXPECT_EQ(s.Platform(), "unix-systemv");

  EXPECT_TRUE(IsNotInstalled(s.Status().status()));
  ASSERT_TRUE(Control(s, "install").ok());
  EXPECT_TRUE(std::filesystem::is_symlink("/etc/rc2.d/S50qvtestsvc"));
  EXPECT_EQ(*s.Status(), Status::kStopped);
  EXPECT_EQ(Control(s, "install").message(),
            "Failed to install qvtestsvc: Init already exists: /etc/init.d/qvtestsvc");

  ASSERT_TRUE(Control(s, "start").ok());
  EXPECT_EQ(*WaitFor(s, Status::kRunning), Status::kRunning);
  auto read_pid = [] {
    std::string pid = Slurp("/var/run/qvtestsvc.pid");
    return pid.substr(0, pid.find('\n'));
  };
  std::string pid = read_pid();
  for (int i = 0; i < 50 && !std::filesystem::exists(tmp.path() + "/started." + pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(Slurp(tmp.path() + "/started." + pid), "--flag|a b|");

  ASSERT_TRUE(Control(s, "restart").ok());
  EXPECT_EQ(*WaitFor(s, Status::kRunning), Status::kRunning);
  EXPECT_NE(read_pid(), pid);

  ASSERT_TRUE(Control(s, "stop").ok());
  EXPECT_EQ(*s.Status(), Status::kStopped);
  EXPECT_FALSE(std::filesystem::exists("/var/run/qvtestsvc.pid"));

  ASSERT_TRUE(Control(s, "uninstall").ok());
  EXPECT_FALSE(std::filesystem::exists("/etc/init.d/qvtestsvc"));
  EXPECT_TRUE(IsNotInstalled(s.Status().status()));
}

}  // namespace
}  // namespace qv::service
