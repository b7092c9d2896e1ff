// The process runner against real child processes.

#include "service/runner.h"

#include <fcntl.h>

#include <csignal>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "service/test_support.h"
#include "service/text.h"

namespace qv::service {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

// Each test has its own temporary directory, searched ahead of the system ones, so a script
// written there is found by its bare name.
class RunnerTest : public ::testing::Test {
 protected:
  RunnerTest() : runner_(tmp_.path() + ":/usr/bin:/bin") {}
  // Writes an executable shell script; the interpreter line is prepended here, so the body starts
  // with the first command.
  void Tool(const std::string& name, const std::string& body) {
    tmp_.Write(name, "#!/bin/sh\n" + body, 0755);
  }
  // Declared before runner_, because members are built in this order and runner_'s search path
  // needs the directory's path.
  TempDir tmp_;
  ProcessRunner runner_;
};

TEST_F(RunnerTest, ExitStatusAndOutput) {
  Tool("three", "echo out; echo err >&2; exit 3\n");
  CommandResult r = runner_.Run("three", true, {});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, "out\n");
  EXPECT_EQ(r.error_output, "err\n");
  EXPECT_EQ(r.error.message(), "exit status 3");
  EXPECT_TRUE(r.Exited());

  r = runner_.Run("three", false, {});
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.exit_code, 3);
}

TEST_F(RunnerTest, KeepsOnlyTheStartOfStandardError) {
  // The child writes far more than is kept. It must still get to its own exit 1, so a full buffer
  // may not turn into a hang or another status.
  Tool("noisy", "head -c 100000 /dev/zero | tr '\\0' e >&2; exit 1\n");
  CommandResult r = runner_.Run("noisy", false, {});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.error_output, std::string(CommandResult::kMaxErrorOutput, 'e'));
}

TEST_F(RunnerTest, ArgumentsArePassedAsIs) {
  Tool("args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
  // A shell would split, expand, run or drop these four arguments. The brackets mark where each
  // one ends, so the empty one shows as [].
  CommandResult r = runner_.Run("args", true, {"a b", "$HOME", ";rm -rf x", ""});
  ASSERT_TRUE(r.error.ok());
  EXPECT_EQ(r.output, "[a b][$HOME][;rm -rf x][]");
}

TEST_F(RunnerTest, MissingToolDidNotRun) {
  CommandResult r = runner_.Run("no-such-tool", true, {});
  // exit_code is 0 here although nothing ran, so it can't be told from success by the code alone;
  // error and Exited() make the difference.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.error.message(),
            "\"no-such-tool\" failed: exec: \"no-such-tool\": executable file not found in $PATH");
  EXPECT_FALSE(r.Exited());
}

TEST_F(RunnerTest, MissingPathDidNotRun) {
  // A name given as a path skips the $PATH search, and the message carries the exec failure
  // instead.
  CommandResult r = runner_.Run(tmp_.path() + "/absent", true, {"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.error.message(), absl::StrCat(Quote(tmp_.path() + "/absent"), " failed: fork/exec ",
                                            tmp_.path(), "/absent: no such file or directory"));
}

TEST_F(RunnerTest, SignalGivesMinusOne) {
  // $$ is the shell itself, so the runner's direct child dies by the signal and leaves no exit
  // status.
  Tool("killed", "kill -KILL $$\n");
  CommandResult r = runner_.Run("killed", true, {});
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.error.message(), "signal: killed");
}

TEST_F(RunnerTest, ChildGetsCleanSignalsNoDescriptorsAndEmptyInput) {
  // The masks are read with built-ins before the shell starts any command:
  // the shell blocks every signal around each fork and wait of its own.
  Tool("probe",
       "while read -r line; do case $line in SigBlk*|SigIgn*) echo \"$line\";; esac; "
       "done < /proc/$$/status; ls /proc/$$/fd | sort -n | tr '\\n' ' '; echo; cat; echo end\n");
  // A blocked mask, an ignored signal and an open descriptor would all pass through fork and exec.
  // They are set up around Run and undone before the first assertion, so a failure can't leave
  // them to later tests.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  auto previous = ::signal(SIGHUP, SIG_IGN);
  int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  CommandResult r = runner_.Run("probe", true, {});
  ::close(leaked);
  ::signal(SIGHUP, previous);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(r.error.ok()) << r.error;
  EXPECT_THAT(r.output, HasSubstr("SigBlk:\t0000000000000000\n"));
  // SIGHUP (bit 0) and SIGTERM are back to their defaults; libc's own
  // real-time signals are not ours to reset.
  EXPECT_THAT(r.output, ::testing::ContainsRegex("SigIgn:\t[0-9a-f]{15}[02468ace]\n"));
  // The shell holds the three standard descriptors and the one it reads the
  // script from.
  EXPECT_THAT(r.output, HasSubstr("\n0 1 2 "));
  EXPECT_THAT(r.output, ::testing::Not(HasSubstr(std::to_string(leaked) + " \n")));
  // cat sees end of file at once and prints nothing, so "end" directly follows the descriptor
  // line.
  EXPECT_THAT(r.output, ::testing::EndsWith("\nend\n"));
}

TEST_F(RunnerTest, LookPath) {
  Tool("here", "");
  // Without an execute bit the file is passed over, although it lies in a searched directory.
  tmp_.Write("plain", "", 0644);
  EXPECT_EQ(runner_.LookPath("here"), tmp_.path() + "/here");
  EXPECT_EQ(runner_.LookPath("plain"), std::nullopt);
  EXPECT_EQ(runner_.LookPath(tmp_.path() + "/here"), tmp_.path() + "/here");
}

}  // namespace
}  // namespace qv::service
