/*
 * Checks the link table, the archive root lookup and the runtime search on their own, then runs
 * whole installs against a loopback server. The fixture points each place an install writes to
 * into one temporary directory and gives the runner a private command path, so neither the host's
 * java nor its /usr/local takes part. Tests serve small archives under the real file names, call
 * Run, and then judge the printed lines, the files left on disk and the paths the server was asked
 * for.
 */
#include "installer/rum_tools.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/strview.h"
#include "base/test_temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "installer/download.h"
#include "installer/rum_links.h"
#include "installer/rum_tar_root.h"
#include "installer/side_test_support.h"
#include "installer/test_files.h"
#include "net/testing/stand_in_server.h"
#include "service/runner.h"

namespace qv::installer::rum {
namespace {

namespace fs = std::filesystem;
using net::testing::StandInServer;
using side_testing::MakeArchive;
using testing::HasSubstr;
using testing::Not;
using testing_files::Put;
using testing_files::Slurp;

std::string Msg(const absl::Status& st) { return std::string(base::ToStd(st.message())); }

TEST(RumLinksTest, UrlsUnderTheCanonicalBase) {
  // Three spellings of one base must give the same URL: the agent directory is added when absent,
  // not doubled when present, and a trailing slash makes no difference.
  for (const char* base : {"http://h:1/quorvel/", "http://h:1", "http://h:1/"}) {
    LinkTable t = SetupLinks(base);
    EXPECT_EQ(
        *ToolDownloadURL(t, "java", "linux/arm64"),
        "http://h:1/quorvel/sourcemap/jdk/OpenJDK11U-jdk_aarch64_linux_hotspot_11.0.16_8.tar.gz")
        << base;
  }
  LinkTable t = SetupLinks("https://static.example");
  EXPECT_EQ(*ToolDownloadURL(t, "atosl", "linux/amd64"),
            "https://static.example/quorvel/sourcemap/atosl/atosl-linux-x64");
  // No platform entry is needed here: the same "linux/386" that finds proguard through its
  // "default" link fails for cmdline-tools below.
  EXPECT_EQ(*ToolDownloadURL(t, "proguard", "linux/386"),
            "https://static.example/quorvel/sourcemap/proguard/proguard-7.2.2.tar.gz");
  EXPECT_EQ(
      *ToolDownloadURL(t, "android-ndk", "darwin/arm64"),
      "https://static.example/quorvel/sourcemap/ndk/android-ndk-r22b-x64-mac-simplified.tar.gz");
  EXPECT_EQ(Msg(ToolDownloadURL(t, "cmdline-tools", "linux/386").status()),
            "the tool [cmdline-tools] doesnot have downloading link for architeture [linux/386] "
            "yet");
  EXPECT_EQ(t.size(), 5u);
  EXPECT_THAT(*ToolDownloadURL(Links(), "java", "linux/amd64"), testing::StartsWith("https://"));
}

TEST(RumTarRootTest, FindsTheTopLevelDirectory) {
  base::TestTempDir tmp;
  // Cleaning turns the name into "a/c", whose first element is "a".
  EXPECT_EQ(RootDir("./a/b/../c"), "a");
  // "README" has no slash, so the root comes from the second entry, yet the bare file still makes
  // containment false.
  std::string mixed = MakeArchive(tmp, "mixed", {{"README", "r"}, {"tool-1.0/bin/x", "x"}});
  // Each call starts with the opposite of the value it should store, so an output left unwritten
  // would fail the test.
  bool contained = true;
  EXPECT_EQ(*ReadTgzRootDir(mixed, &contained), "tool-1.0");
  EXPECT_FALSE(contained);
  std::string clean = MakeArchive(tmp, "clean", {{"./jdk/bin/java", "j"}, {"jdk/lib/x", "x"}});
  EXPECT_EQ(*ReadTgzRootDir(clean, &contained), "jdk");
  EXPECT_TRUE(contained);
  // No entry lies in a directory, so the scan runs to the end of the archive and reports EOF.
  std::string flat = MakeArchive(tmp, "flat", {{"a", "1"}, {"b", "2"}});
  EXPECT_EQ(Msg(ReadTgzRootDir(flat).status()), "read tar file [" + flat + "] fail: EOF");
  Put(tmp.At("plain"), "not gzip");
  EXPECT_THAT(Msg(ReadTgzRootDir(tmp.At("plain")).status()),
              testing::StartsWith("read gzip file [" + tmp.At("plain") + "] fail: "));
  EXPECT_THAT(Msg(ReadTgzRootDir(tmp.At("none")).status()),
              testing::StartsWith("open tar.gz file [" + tmp.At("none") + "] fail: "));
}

// Names are visited as a, a0, a1, b, c. The first two hold no regular file "java" in a "bin", a1
// is a link, and b is searched to its full depth before c, so "b/deep/bin" wins over the shallower
// "c/bin".
TEST(RumScanTest, DepthFirstInNameOrder) {
  base::TestTempDir tmp;
  Put(tmp.At("jdk/a/bin/javac"), "");  // a bin without java
  Put(tmp.At("jdk/b/deep/bin/java"), "");
  Put(tmp.At("jdk/c/bin/java"), "");
  fs::create_directories(tmp.At("jdk/a0/bin/java"));              // a directory, not a file
  fs::create_directory_symlink(tmp.At("jdk"), tmp.At("jdk/a1"));  // a loop, not followed
  EXPECT_EQ(*ScanJDKBinPath(tmp.At("jdk")), tmp.At("jdk/b/deep/bin"));
  EXPECT_EQ(Msg(ScanJDKBinPath(tmp.At("jdk/a")).status()),
            "jdk bin dir not found in [" + tmp.At("jdk/a") + "]");
  EXPECT_FALSE(*IsDir(tmp.At("missing")));
  EXPECT_TRUE(*IsDir(tmp.At("jdk")));
}

// The whole install against a loopback server, with a sudo shim and the
// few tools it calls on a private search path.
class SymbolToolsTest : public testing::Test {
 protected:
  SymbolToolsTest() {
    fs::create_directories(tmp_.At("bin"));
    fs::create_directories(tmp_.At("local/bin"));
    // The shim runs its arguments as the current user, so "sudo tar ..." becomes a plain tar and
    // the test needs no privileges.
    Put(tmp_.At("bin/sudo"), "#!/bin/sh\nexec \"$@\"\n");
    ::chmod(tmp_.At("bin/sudo").c_str(), 0755);
    // Only these commands are linked in. Leaving java out is what makes the runtime install run by
    // default.
    for (const char* tool : {"tar", "mv", "cp", "ln"}) {
      fs::create_symlink(std::string("/usr/bin/") + tool, tmp_.At(std::string("bin/") + tool));
    }
    links_ = SetupLinks(server_.URL());
    env_.tools_dir = tmp_.At("tools");
    env_.jdk_parent = tmp_.At("local");
    env_.java_link = tmp_.At("local/bin/java");
    env_.platform = "linux/amd64";
    // env_ points at the fixture's own table, which keeps the process-wide one unchanged when a
    // test sets another base URL.
    env_.links = &links_;
    env_.runner = std::make_shared<service::ProcessRunner>(tmp_.At("bin"));
    env_.client = GetHTTPClient("");
    ::setenv("TMPDIR", tmp_.At("").c_str(), 1);
    ::unsetenv("QV_INSTALLER_BASE_URL");
  }
  // Later tests in the process must not inherit a TMPDIR that is about to be deleted.
  ~SymbolToolsTest() override { ::unsetenv("TMPDIR"); }

  void Serve(const std::string& rel, const std::string& body, int status = 200) {
    side_testing::Serve(server_, "/quorvel/sourcemap/" + rel, body, status);
  }
  // The file names are those the table gives for "linux/amd64", the fixture's platform; a test
  // that changes the platform asks for other links.
  void ServeAll() {
    Serve("jdk/OpenJDK11U-jdk_x64_linux_hotspot_11.0.16_8.tar.gz",
          Slurp(MakeArchive(
              tmp_, "jdk",
              {{"jdk-11.0.16+8/lib/x", "x"}, {"jdk-11.0.16+8/bin/java", "#!/bin/sh\n"}})));
    Serve("R8/commandlinetools-linux-8512546_simplified.tar.gz",
          Slurp(MakeArchive(tmp_, "cmd", {{"cmdline-tools/bin/sdkmanager", "s"}})));
    Serve("proguard/proguard-7.2.2.tar.gz",
          Slurp(MakeArchive(tmp_, "pg", {{"proguard-7.2.2/bin/proguard.sh", "p"}})));
    // "NOTICE" stands ahead of the root on purpose: a tool archive may carry files beside its
    // directory, while the runtime's may not.
    Serve("ndk/android-ndk-r25-x64-linux-simplified.tar.gz",
          Slurp(MakeArchive(tmp_, "ndk", {{"NOTICE", "n"}, {"android-ndk-r25/ndk-stack", "k"}})));
    Serve("atosl/atosl-linux-x64", "ATOSL");
  }
  // Expects OK even where single steps fail, since those show up only in the captured output that
  // is returned.
  std::string Run() {
    testing::internal::CaptureStdout();
    absl::Status st = InstallSymbolTools(env_);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(st.ok()) << st;
    return out;
  }
  std::vector<std::string> Paths() const { return side_testing::RequestedPaths(server_); }

  // Members are destroyed in reverse order, so the temporary directory outlasts the server and the
  // environment that use it.
  base::TestTempDir tmp_;
  StandInServer server_;
  LinkTable links_;
  ToolsEnv env_;
};

TEST_F(SymbolToolsTest, InstallsEveryTool) {
  ServeAll();
  // Stands for an earlier install. It must be gone afterwards, which shows that the old directory
  // was replaced and not merged with the new one.
  Put(env_.tools_dir + "/proguard/stale", "old");
  std::string out = Run();
  EXPECT_EQ(Slurp(env_.tools_dir + "/cmdline-tools/bin/sdkmanager"), "s");
  EXPECT_EQ(Slurp(env_.tools_dir + "/proguard/bin/proguard.sh"), "p");
  EXPECT_FALSE(fs::exists(env_.tools_dir + "/proguard/stale"));
  // The versioned directory was renamed, not copied, so its old name no longer exists.
  EXPECT_FALSE(fs::exists(env_.tools_dir + "/proguard-7.2.2"));
  EXPECT_EQ(Slurp(env_.tools_dir + "/android-ndk/ndk-stack"), "k");
  EXPECT_EQ(Slurp(env_.tools_dir + "/atosl"), "ATOSL");
  EXPECT_EQ(fs::status(env_.tools_dir + "/atosl").permissions() & fs::perms::all, fs::perms(0775));
  // The link holds the absolute path that ScanJDKBinPath returned, with "java" appended.
  EXPECT_EQ(fs::read_symlink(env_.java_link), tmp_.At("local/jdk-11.0.16+8/bin/java"));
  for (const char* line :
       {"install android commandline tool success\n\n", "install proguard success\n\n",
        "install android-ndk success\n\n", "install atosl success\n\n",
        "installation complete, you may need to open a new shell and restart your quorvel\n"}) {
    EXPECT_THAT(out, HasSubstr(line));
  }
  // java stays off the search path, so the second step installs it again.
  std::vector<std::string> paths = Paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(),
                       "/quorvel/sourcemap/jdk/OpenJDK11U-jdk_x64_linux_hotspot_11.0.16_8.tar.gz"),
            2);
  // Downloads leave no files behind.
  for (const auto& e : fs::directory_iterator(tmp_.path())) {
    EXPECT_THAT(e.path().filename().string(), Not(testing::StartsWith("qv-rum-")));
  }
}

TEST_F(SymbolToolsTest, JavaOnThePathSkipsTheRuntime) {
  ServeAll();
  // An executable file on the private path is enough for the lookup; the install itself does not
  // run it.
  Put(tmp_.At("bin/java"), "#!/bin/sh\n");
  ::chmod(tmp_.At("bin/java").c_str(), 0755);
  Run();
  for (const std::string& p : Paths()) EXPECT_THAT(p, Not(HasSubstr("/jdk/")));
  EXPECT_TRUE(fs::exists(env_.tools_dir + "/proguard/bin/proguard.sh"));
}

TEST_F(SymbolToolsTest, FailuresPrintHintsAndTheRunGoesOn) {
  ServeAll();
  // Replaces the runtime set up by ServeAll with an archive whose "bin/other" lies beside
  // "jdk-11/", so the containment check must refuse it.
  Serve("jdk/OpenJDK11U-jdk_x64_linux_hotspot_11.0.16_8.tar.gz",
        Slurp(MakeArchive(tmp_, "evil", {{"jdk-11/bin/java", "j"}, {"bin/other", "x"}})));
  Serve("atosl/atosl-linux-x64", "missing", 404);
  // The first run uses a platform without a java or atosl link, so those steps fail at the table
  // lookup, before any download.
  env_.platform = "linux/386";
  std::string out = Run();
  // The nesting shows each layer adding its prefix: InstallWithJava puts "install jdk fail: "
  // before InstallJDK's text, and Report adds the head and the manual hint around both.
  EXPECT_THAT(out, HasSubstr("install android commandline tool fail: install jdk fail: get jdk "
                             "download link fail: the tool [java] doesnot have downloading link "
                             "for architeture [linux/386] yet, please install jdk manually, you "
                             "may need to install \"https://developer.android.com/studio#command-"
                             "tools\" manually and modify the rum config item "
                             "\"android_cmdline_home\" correspondingly\n"));
  EXPECT_THAT(out, HasSubstr("install tool atosl fail: atosl download link not found: the tool "
                             "[atosl] doesnot have downloading link for architeture [linux/386] "
                             "yet,you may need to install \"https://github.com/facebookarchive/"
                             "atosl\" manually and modify the rum config item \"atos_bin_path\" "
                             "correspondingly \n"));
  EXPECT_THAT(out, HasSubstr("installation complete"));

  // A runtime archive reaching beside its own directory is not unpacked; a
  // refused download is a failure.
  env_.platform = "linux/amd64";
  out = Run();
  EXPECT_THAT(out, HasSubstr("install proguard fail: install jdk fail: untar file ["));
  EXPECT_THAT(out, HasSubstr("fail: entries outside [jdk-11],you may need to install "));
  // Unpacking would have put the file exactly here, since jdk_parent is "local" in this fixture.
  EXPECT_FALSE(fs::exists(tmp_.At("local/bin/other")));
  EXPECT_THAT(out, HasSubstr("install tool atosl fail: unable to download atosl from ["));
  // This step comes after the failed proguard one and needs no java, so its success proves that
  // the run went on.
  EXPECT_THAT(out, HasSubstr("install android-ndk success"));
}

TEST_F(SymbolToolsTest, BaseFromTheEnvironmentAndABadToolsDir) {
  ::setenv("QV_INSTALLER_BASE_URL", (server_.URL() + "/mirror").c_str(), 1);
  LinkTable before = links_;
  // No archive is served in this test; Run still expects OK, because failed steps only print
  // hints.
  Run();
  ::unsetenv("QV_INSTALLER_BASE_URL");
  // InstallSymbolTools got a copy of env_, but the copy points at links_, so the rebuilt table is
  // visible here.
  EXPECT_EQ(*ToolDownloadURL(links_, "proguard", "linux/amd64"),
            server_.URL() + "/mirror/quorvel/sourcemap/proguard/proguard-7.2.2.tar.gz");
  EXPECT_EQ(fs::status(env_.tools_dir).permissions() & fs::perms::all, fs::perms(0750));

  // The parent is a regular file, so stat fails with ENOTDIR and not ENOENT. IsDir returns an
  // error, and the install ends before any step.
  Put(tmp_.At("file"), "");
  env_.tools_dir = tmp_.At("file/tools");
  EXPECT_THAT(Msg(InstallSymbolTools(env_)),
              testing::StartsWith("check the dir " + env_.tools_dir + " fail: "));
}

}  // namespace
}  // namespace qv::installer::rum
