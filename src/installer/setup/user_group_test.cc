// The hand-over to a service user for real: inside a private mount
// namespace with an overlay on /etc, useradd and groupadd make the user, and
// the real chown and chmod run. The outer test builds the namespace and runs
// this binary again inside it, with only the inner test selected.

#include "installer/setup/user_group.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/test_own_case.h"
#include "config/config.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "installer/setup/test_support.h"
#include "service/runner.h"

namespace qv::installer::setup {
namespace {

using ::testing::HasSubstr;

// Serves as the switch and as data: when set, the process is the inner run, and the value is the
// root directory for its fixture tree.
constexpr char kInsideEnv[] = "QV_SETUP_IN_NAMESPACE";

// The table covers the roots themselves, directories below them, relative names, foreign
// directories, a sibling that shares a root's prefix, and a path that climbs out with "..".
TEST(HandOverLogDirTest, OnlyDirectoriesTheInstallerOwns) {
  const std::vector<std::string> owned = {"/var/log/quorvel", "/usr/local/quorvel"};
  struct Case {
    std::string log, dir;
  } cases[] = {
      {"/var/log/quorvel/log", "/var/log/quorvel"},
      {"/var/log/quorvel/sub/log", "/var/log/quorvel/sub"},
      {"/usr/local/quorvel/log/x", "/usr/local/quorvel/log"},
      {"stdout", ""},
      {"/dev/null", ""},
      {"/etc/x.log", ""},
      {"/var/log/x.log", ""},
      {"/x.log", ""},
      {"/var/log/quorvel-other/log", ""},
      {"/var/log/quorvel/../../../etc/x", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HandOverLogDir(c.log, owned), c.dir) << c.log;
}

TEST(UserGroupNamespace, HandOverInsideANamespace) {
  if (std::getenv(kInsideEnv)) GTEST_SKIP() << "already inside";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for the namespace";
  service::ProcessRunner finder;
  for (const char* tool : {"unshare", "useradd", "groupadd"})
    if (!finder.LookPath(tool)) GTEST_SKIP() << "needs " << tool;
  base::TestTempDir tmp;
  base::LeaveGtestShardToParent();
  // The link is resolved to a real path because the script starts this same binary by name.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string t = tmp.path().string();
  std::string script = tmp.At("inner.sh");
  // "set -e" guards the steps up to the mount: if the overlay can't be mounted, the script stops
  // before the inner test could run groupadd and useradd against the real /etc. The inner run
  // comes last, so its exit status becomes the script's.
  std::ofstream(script) << "set -e\nT='" << t << "'\n"
                        << "mkdir -p \"$T/etc.up\" \"$T/etc.wk\"\n"
                        << "mount -t overlay overlay -o "
                           "\"lowerdir=/etc,upperdir=$T/etc.up,workdir=$T/etc.wk\" /etc\n"
                        << "set +e\n"
                        << kInsideEnv << "=\"$T/root\" '" << self
                        << "' --gtest_filter=UserGroupNamespace.Inside > \"$T/inner.log\" 2>&1\n";
  // The private propagation keeps the overlay mount from spreading to the parent's namespace, and
  // timeout ends a hanging run after 120 seconds.
  service::CommandResult r = finder.Run(
      "timeout", false,
      {"120", "unshare", "--mount", "--fork", "--propagation", "private", "/bin/bash", script});
  std::string log = testing::ReadFile(tmp.At("inner.log"));
  EXPECT_TRUE(r.error.ok()) << r.error << "\n" << log;
  // A zero exit isn't enough, as a skipped test also exits with zero; the OK line proves that the
  // inner test ran and passed.
  EXPECT_THAT(log, HasSubstr("[       OK ] UserGroupNamespace.Inside")) << log;
  // The accounts were made in the overlay only.
  EXPECT_TRUE(std::filesystem::exists(tmp.At("etc.up/passwd")));
  EXPECT_THAT(testing::ReadFile("/etc/passwd"), ::testing::Not(HasSubstr("qvsvc")));
}

struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};
// The mask drops the file type bits, so modes compare directly with values such as 0755. A failed
// stat is reported as a test failure and returns zeros.
Owner OwnerOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

TEST(UserGroupNamespace, Inside) {
  const char* root = std::getenv(kInsideEnv);
  if (!root) GTEST_SKIP() << "runs inside the namespace only";
  service::ProcessRunner run;
  // The group comes first because useradd's -g needs it to exist.
  ASSERT_TRUE(run.Run("groupadd", false, {"qvsvc"}).error.ok());
  ASSERT_TRUE(run.Run("useradd", false, {"-M", "-N", "-g", "qvsvc", "qvsvc"}).error.ok());
  // This account has qvsvc as its primary group and no group of its own name, which is exactly
  // what CheckServiceUser must refuse.
  ASSERT_TRUE(run.Run("useradd", false, {"-M", "-N", "-g", "qvsvc", "nogroup1"}).error.ok());

  InstallHost host = InstallHostUnder(root);
  // Account lookups are pointed at the overlaid /etc, where the accounts were just made, while the
  // directories stay under the fixture root.
  host.passwd_path = "/etc/passwd";
  host.group_path = "/etc/group";
  std::filesystem::create_directories(host.conf_dir);
  std::string conf = host.conf_dir + "/quorvel.conf";
  std::ofstream(conf) << "secret";
  ::chmod(conf.c_str(), 0600);
  // Snapshots of /etc and of the working directory, the places that "/etc/x.log" and "stdout"
  // would hit if their parent were handed over by mistake.
  struct stat etc_before {};
  ::stat("/etc", &etc_before);
  Owner cwd_before = OwnerOf(".");

  // The order matters, since all cases share one tree: the failing case comes first, while
  // install_dir still belongs to root and the upgrader directory doesn't exist. After a successful
  // case neither check could hold.
  struct Case {
    std::string user, log;
    bool ok;
    std::string log_dir;  // handed over too; empty: none
  } cases[] = {
      {"nogroup1", "", false, ""},
      {"qvsvc", "/etc/x.log", true, ""},
      {"qvsvc", "stdout", true, ""},
      {"qvsvc", "/dev/null", true, ""},
      {"qvsvc", host.agent_log_dir + "/log", true, host.agent_log_dir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " " + c.log);
    InstallerArgs args;
    args.FlagUserName = c.user;
    config::Config cfg = config::DefaultConfig();
    cfg.Logging->Log = c.log;
    absl::Status st = SetupUserGroup(args, cfg, host);
    EXPECT_EQ(st.ok(), c.ok) << st;
    if (!c.ok) {
      // The error must come from the account check, and the two lines after it show that nothing
      // was created or changed by then.
      EXPECT_THAT(std::string(st.message()), HasSubstr("lookup group \"nogroup1\""));
      EXPECT_EQ(OwnerOf(host.install_dir).uid, 0u);
      EXPECT_FALSE(std::filesystem::exists(host.upgrader_install_dir));
      continue;
    }
    for (const std::string& dir : {host.install_dir, host.upgrader_install_dir,
                                   host.upgrader_log_dir}) {
      Owner o = OwnerOf(dir);
      EXPECT_NE(o.uid, 0u) << dir;
      EXPECT_EQ(o.mode, 0755u) << dir;
    }
    // The configuration keeps its private mode, now the user's.
    EXPECT_NE(OwnerOf(conf).uid, 0u);
    // This would read 0755 if the hand-over used a blanket recursive mode.
    EXPECT_EQ(OwnerOf(conf).mode, 0600u);
    if (!c.log_dir.empty()) {
      EXPECT_NE(OwnerOf(c.log_dir).uid, 0u);
      EXPECT_EQ(OwnerOf(c.log_dir).mode, 0755u);
    }
    struct stat etc_now {};
    ::stat("/etc", &etc_now);
    EXPECT_EQ(etc_now.st_uid, etc_before.st_uid);
    EXPECT_EQ(etc_now.st_mode, etc_before.st_mode);
    EXPECT_EQ(OwnerOf("/dev").uid, 0u);
    EXPECT_EQ(OwnerOf(".").uid, cwd_before.uid);
    EXPECT_EQ(OwnerOf(".").mode, cwd_before.mode);
  }
}

TEST(UserGroupTest, RootAndNoUserAreSkipped) {
  for (const char* user : {"", "root"}) {
    InstallerArgs args;
    args.FlagUserName = user;
    config::Config cfg = config::DefaultConfig();
    // The root doesn't exist, so any directory created despite the skip would show up in the check
    // below.
    InstallHost host = InstallHostUnder("/nonexistent-root");
    EXPECT_TRUE(SetupUserGroup(args, cfg, host).ok());
    EXPECT_FALSE(std::filesystem::exists("/nonexistent-root"));
  }
}

}  // namespace
}  // namespace qv::installer::setup
