// The installer program's start: flags, -info and the address step, run as
// the real executable in a fresh directory.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/test_temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "installer/test_files.h"

namespace qv::installer {
namespace {

using testing_files::Slurp;

using testing::HasSubstr;
using testing::MatchesRegex;
using testing::StartsWith;

// A code of -1 means the program did not exit normally, for example because a signal ended it.
struct ProgramRun {
  int code = -1;
  std::string out, err;
};

// Runs the installer with `args` (already shell-quoted) inside `dir`.
ProgramRun RunInstaller(const base::TestTempDir& dir, const std::string& args) {
  // CTest names the build directory; run by hand, the test sits in
  // <build>/src/installer.
  const char* env = std::getenv("QV_BUILD_DIR");
  // An empty variable counts as unset. The fallback follows the link to the running test binary
  // and climbs two directories from there.
  std::filesystem::path build =
      env && *env ? std::filesystem::path(env)
                  : std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../..";
  std::string prog = (build / "apps/quorvel-installer/quorvel-installer").string();
  // Both capture files lie beside the working directory, not in it, so that Empty() sees only what
  // the installer itself created.
  std::string out = dir.At("../" + dir.path().filename().string() + ".out");
  std::string err = dir.At("../" + dir.path().filename().string() + ".err");
  // The paths are single-quoted but the arguments are not, so the shell splits them into words.
  // NO_COLOR asks for plain text that can be compared exactly.
  std::string cmd = "cd '" + dir.path().string() + "' && NO_COLOR=1 '" + prog + "' " + args +
                    " >'" + out + "' 2>'" + err + "'";
  int status = std::system(cmd.c_str());
  ProgramRun r;
  // std::system returns a wait status, so the exit code has to be unpacked before it can be
  // compared with values such as 255.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = Slurp(out);
  r.err = Slurp(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

bool Empty(const base::TestTempDir& dir) { return std::filesystem::is_empty(dir.path()); }

TEST(InstallerProgramTest, InfoPrintsTheVersionBlockAndTouchesNothing) {
  base::TestTempDir dir;
  // Combines -info with -upgrade to show that the information block wins and no upgrade starts.
  ProgramRun r =
      RunInstaller(dir, "-lite true -upgrade -info -installer_base_url http://127.0.0.1:9/q/");
  EXPECT_EQ(r.code, 0);
  // The given base changes only the Data line. BaseUrl keeps its build value, which the pattern
  // expects without a scheme.
  EXPECT_THAT(r.out, MatchesRegex("\n"
                                  "Version        : 1\\.92\\.0\n"
                                  "Build At       : [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\n"
                                  "(GCC|Clang) Version  *: [^\n]+\n"
                                  "BaseUrl        : [^/:]+/quorvel\n"
                                  "Data           : http://127\\.0\\.0\\.1:9/q/data\\.tar\\.gz\n"));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Empty(dir)) << "no install log, no downloads";
}

TEST(InstallerProgramTest, AnUnparsableBaseEndsTheFlagStepBeforeInfo) {
  base::TestTempDir dir;
  ProgramRun r = RunInstaller(dir, "-info -installer_base_url 1.2.3.4:80/x");
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.out,
            "applyFlags: options.UpdateDownloadURLs(): \"1.2.3.4:80/x\" can not parse to URL: "
            "parse \"1.2.3.4:80/x\": first path segment in URL cannot contain colon\n");
  EXPECT_TRUE(Empty(dir));
}

TEST(InstallerProgramTest, CommandLineErrorsAndHelp) {
  struct Case {
    std::string args;
    int code;
    std::string first_line;
  };
  // Mistakes exit with 2 and requests for help with 0, yet both print the usage text.
  const Case cases[] = {
      {"-nope", 2, "flag provided but not defined: -nope\n"},
      {"-lite", 2, "flag needs an argument: -lite\n"},
      {"-upgrade-manager x", 2, "invalid value \"x\" for flag -upgrade-manager: parse error\n"},
      {"-h", 0, "Usage of "},
      {"--help", 0, "Usage of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    base::TestTempDir dir;
    ProgramRun r = RunInstaller(dir, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_THAT(r.err, StartsWith(c.first_line));
    EXPECT_THAT(r.err, HasSubstr("\n  -upgrade\n  -upgrade-manager int\n"));
    EXPECT_THAT(r.err, HasSubstr("  -install-log string\n    \tlog file during install or "
                                 "upgrade (default \"qv-install-upgrade.log\")\n"));
    // Even requested help goes to standard error, leaving standard output empty.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Empty(dir));
  }
}

}  // namespace
}  // namespace qv::installer
