// Runs testprog/logger_probe in fresh processes: start-up environment,
// InitRoot, the once-only root, error-file routing, rotation and exit codes.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/time/clock.h"
#include "base/strview.h"
#include "base/testprog/loopback_peer.h"
#include "base/testprog/temp_dir_test_base.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "re2/re2.h"

// Probe copies this list, less the logger settings, to build the child's environment; POSIX leaves
// it to the program to declare it.
extern char** environ;

namespace qv::base {
namespace {

namespace fs = std::filesystem;
using ::testing::ContainerEq;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// RE2::FullMatch anchors the pattern at both ends, so stray text before or after a timestamp or
// file name fails the check.
MATCHER_P(FullyMatches, pattern, "fully matches " + std::string(pattern)) {
  return RE2::FullMatch(arg, pattern);
}

// exit_code stays -1 when the probe could not be started, so such a run can't pass for a clean
// exit with 0.
struct ProbeRun {
  int exit_code = -1;
  std::string out;
};

// Runs the probe with the inherited environment minus LOGGER_PATH,
// LOGGER_LEVEL and TZ, plus `env`, in `cwd` when given; collects its
// standard output and error.
ProbeRun Probe(const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}, const std::string& cwd = "") {
  const char* build = std::getenv("QV_BUILD_DIR");
  std::string probe = std::string(build ? build : ".") + "/src/base/logger_probe";
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string_view kv = *e;
    // Each prefix includes the '=', so a variable whose name merely begins the same way, such as
    // LOGGER_PATH_X, is still handed on.
    if (kv.starts_with("LOGGER_PATH=") || kv.starts_with("LOGGER_LEVEL=") ||
        kv.starts_with("TZ=")) {
      continue;
    }
    envs.emplace_back(kv);
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  // argv and envp hold pointers into probe, args_copy and envs, so those strings must stay alive
  // and unchanged until posix_spawn returns. The arguments are copied because argv wants writable
  // char pointers and args is const.
  std::vector<char*> argv{probe.data()}, envp;
  std::vector<std::string> args_copy = args;
  for (std::string& a : args_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Pointers are taken only after the last push_back on envs: a later one could reallocate the
  // vector and move short strings, whose characters lie inside the string object.
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output and error share one pipe, so tests can look for log lines, result lines and
  // the text of an uncaught exception in the same string.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid;
  int rc = posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write end before reading; while it is open, read would not report
  // end of file after the probe exits.
  close(fds[1]);
  ProbeRun run;
  if (rc != 0) {
    close(fds[0]);
    ADD_FAILURE() << "cannot start " << probe;
    return run;
  }
  // Reading to the end comes before waitpid: a probe that writes more than the pipe holds blocks
  // until someone reads, and waiting first would then hang both processes.
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) run.out.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is mapped above the usual exit codes as a shell does it: SIGABRT, signal 6,
  // gives 134. Tests for a crash therefore only need a value other than 0.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// A file that can't be opened reads as "", which lets a test expect no messages from a log file
// that was never created.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Empty pieces are dropped, including the one after the final newline, so size() counts non-empty
// lines and back() is the last of them.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  for (absl::string_view l : absl::StrSplit(text, '\n', absl::SkipEmpty())) out.emplace_back(l);
  return out;
}

// The message of each log line (console or JSON); other lines are skipped.
std::vector<std::string> Messages(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& l : Lines(text)) {
    if (l.starts_with("{")) {
      // A line that starts with '{' but is not valid JSON, or has no text under "msg", throws here
      // and so fails the test instead of being skipped.
      out.push_back(nlohmann::ordered_json::parse(l)["msg"].get<std::string>());
      continue;
    }
    // A console line has tab-separated parts with the message fifth. Probe reports such as
    // "result=ok" contain no tabs, give one part and are passed over.
    std::vector<std::string> parts = absl::StrSplit(l, '\t');
    if (parts.size() >= 5) out.push_back(parts[4]);
  }
  return out;
}

const std::vector<std::string> kAllMessages = {"debug-line 1", "info-line world 42",
                                               "warn-line 1 2 end", "error-line", "rl-line 7"};

using ProbeTest = TempDirTest;

TEST_F(ProbeTest, ConsoleLineLayout) {
  // A fixed zone makes the offset in the timestamp predictable; Asia/Shanghai is +0800 with no
  // daylight saving time today.
  ProbeRun r = Probe({"lines"}, {{"TZ", "Asia/Shanghai"}});
  ASSERT_EQ(r.exit_code, 0);
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 5u);
  // The fourth line is the error line. It carries extra fields, which add a sixth part after time,
  // level, module, position and message.
  std::vector<std::string> f = absl::StrSplit(lines[3], '\t');
  ASSERT_EQ(f.size(), 6u) << lines[3];
  EXPECT_THAT(f[0], FullyMatches(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+0800)"));
  EXPECT_EQ(f[1], "ERROR");
  EXPECT_EQ(f[2], "probe");
  EXPECT_THAT(f[3], FullyMatches(R"(testprog/logger_probe\.cc:[0-9]+)"));
  EXPECT_EQ(f[4], "error-line");
  // The fields are written as JSON even in console layout, so the quote inside v"q stays escaped.
  EXPECT_EQ(f[5], R"({"k":1,"s":"v\"q"})");
  EXPECT_THAT(Messages(r.out), ContainerEq(kAllMessages));
}

TEST_F(ProbeTest, JsonLineLayout) {
  std::string path = Path("j.log");
  ProbeRun r =
      Probe({"init", path, "", "", "34"}, {{"TZ", "Asia/Shanghai"}});  // rotate + short caller
  ASSERT_EQ(r.exit_code, 0);
  std::vector<std::string> lines = Lines(ReadFile(path));
  ASSERT_EQ(lines.size(), 5u);
  for (const std::string& l : lines) {
    // ordered_json keeps the keys as they stand in the line. The default json type would sort
    // them, and the order checks below would then say nothing about the logger.
    auto j = nlohmann::ordered_json::parse(l);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    if (j["lev"] == "ERROR") {
      // The line's own fields follow the five fixed keys; lines without fields must end at "msg".
      EXPECT_THAT(keys, ElementsAre("lev", "ts", "mod", "pos", "msg", "k", "s"));
      EXPECT_EQ(j["k"], 1);
      EXPECT_EQ(j["s"], "v\"q");
    } else {
      EXPECT_THAT(keys, ElementsAre("lev", "ts", "mod", "pos", "msg"));
    }
    EXPECT_THAT(j["ts"].get<std::string>(),
                FullyMatches(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+0800)"));
    EXPECT_EQ(j["mod"], "probe");
    EXPECT_THAT(j["pos"].get<std::string>(), FullyMatches(R"(testprog/logger_probe\.cc:[0-9]+)"));
  }
}

TEST_F(ProbeTest, FullCallerPathWithoutShortCaller) {
  std::string path = Path("full.log");
  ASSERT_EQ(Probe({"init", path, "", "info", "1"}).exit_code, 0);  // console, plain file
  std::vector<std::string> f = absl::StrSplit(Lines(ReadFile(path)).at(0), '\t');
  // What precedes src/ depends on how the build names the source file, so the pattern accepts any
  // directory prefix or none.
  EXPECT_THAT(f.at(3), FullyMatches(R"((.*/)?src/base/testprog/logger_probe\.cc:[0-9]+)"));
}

TEST_F(ProbeTest, StartUpEnvironment) {
  std::string file = Path("a/b/x.log");
  // LOGGER_LEVEL takes effect only together with LOGGER_PATH: the last row sets error alone, and
  // all five messages still reach standard output.
  struct Case {
    const char* label;
    std::map<std::string, std::string> env;
    std::vector<std::string> stdout_messages;
    std::vector<std::string> file_messages;
  } cases[] = {
      {"no LOGGER_PATH", {}, kAllMessages, {}},
      {"empty LOGGER_PATH", {{"LOGGER_PATH", ""}}, kAllMessages, {}},
      {"nul", {{"LOGGER_PATH", "nul"}}, {}, {}},
      {"/dev/null", {{"LOGGER_PATH", "/dev/null"}}, {}, {}},
      {"file", {{"LOGGER_PATH", file}}, {}, kAllMessages},
      {"INFO is info",
       {{"LOGGER_PATH", file}, {"LOGGER_LEVEL", "INFO"}},
       {},
       {"info-line world 42", "warn-line 1 2 end", "error-line", "rl-line 7"}},
      {"warning is debug", {{"LOGGER_PATH", file}, {"LOGGER_LEVEL", "warning"}}, {}, kAllMessages},
      {"Error", {{"LOGGER_PATH", file}, {"LOGGER_LEVEL", "Error"}}, {}, {"error-line"}},
      {"level without path", {{"LOGGER_LEVEL", "error"}}, kAllMessages, {}},
  };
  for (const Case& c : cases) {
    // Rows share one file path, so lines left by the previous row would be counted again. The last
    // row expects no file messages although the row before it wrote "error-line".
    fs::remove_all(dir_ / "a");
    ProbeRun r = Probe({"lines"}, c.env);
    EXPECT_EQ(r.exit_code, 0) << c.label;
    EXPECT_THAT(Messages(r.out), ContainerEq(c.stdout_messages)) << c.label;
    EXPECT_THAT(Messages(ReadFile(file)), ContainerEq(c.file_messages)) << c.label;
  }
}

TEST_F(ProbeTest, LogFileAndDirectoriesExistBeforeTheFirstLine) {
  std::string file = Path("a/b/x.log");
  ProbeRun r = Probe({"stat", file}, {{"LOGGER_PATH", file}});
  ASSERT_EQ(r.exit_code, 0);
  // The probe reports size 0, yet the file holds "first line" at the end: it was created at
  // start-up and not by the first write.
  EXPECT_EQ(r.out, "mode=600 size=0\n");
  EXPECT_EQ(fs::status(dir_ / "a").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(dir_ / "a/b").permissions(), fs::perms(0755));
  EXPECT_THAT(Messages(ReadFile(file)), ElementsAre("first line"));
}

TEST_F(ProbeTest, InitRootErrors) {
  // An ordinary file now stands where some rows need a directory, so making the parent of
  // plain/x.log fails with "Not a directory".
  ASSERT_TRUE(std::ofstream(Path("plain")).good());
  // The refusal message prints the flags in binary: 4 gives 100, 39 = 32 + 4 + 2 + 1 gives 100111,
  // and -4 gives -100. Level texts are checked strictly here: "INFO" and "warning" are refused,
  // though LOGGER_LEVEL accepts both.
  struct Case {
    std::string path, error_path, level, flags;
    std::string want;
  } cases[] = {
      {"", "", "INFO", "0", "invalid log level `INFO'"},
      {"", "", "warning", "0", "invalid log level `warning'"},
      {Path("s.log"), "", "info", "4",
       "set stdout logging with log path '" + Path("s.log") + "', flag:100"},
      {Path("s.log"), "", "info", "39",
       "set stdout logging with log path '" + Path("s.log") + "', flag:100111"},
      {Path("s.log"), "", "info", "-4",
       "set stdout logging with log path '" + Path("s.log") + "', flag:-100"},
      {Path("plain/x.log"), "", "info", "35",
       "MkdirAll(" + Path("plain/x.log") + "): mkdir " + Path("plain") + ": Not a directory"},
      {Path("d/"), "", "info", "35",
       "WriteFile(" + Path("d/") + "): open " + Path("d/") + ": Is a directory"},
      {Path("%zz.log"), "", "info", "35",
       "parse \"" + Path("%zz.log") + "\": invalid URL escape \"%zz\""},
      {Path("e.log"), Path("plain/e.log"), "info", "35",
       "mkdir " + Path("plain") + ": Not a directory"},
  };
  for (const Case& c : cases) {
    ProbeRun r = Probe({"init", c.path, c.error_path, c.level, c.flags});
    // InitRoot returns its errors and the probe prints them as its first line, so a refused
    // setting still ends with exit code 0.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(Lines(r.out).at(0), "result=" + c.want) << c.path;
  }
  EXPECT_FALSE(fs::exists(Path("s.log")));  // refused before anything is created
}

TEST_F(ProbeTest, InitRootWritesDefaultsBack) {
  ProbeRun r = Probe({"init", "", "", "", "0"});
  // The record line shows the option after the call as path|level|flags: the empty level has
  // become debug and flags 0 have become 35. Log lines share this output, hence the superset
  // match.
  EXPECT_THAT(Lines(r.out), testing::IsSupersetOf({"result=ok", "record=|debug|35"}));
  EXPECT_THAT(Messages(r.out), ContainerEq(kAllMessages));  // still the start-up logger

  std::string env_file = Path("env.log");
  r = Probe({"init", "", "", "warn", "0"}, {{"LOGGER_PATH", env_file}});
  // The empty path is filled in from LOGGER_PATH, while the level that was given, warn, is kept.
  EXPECT_THAT(Lines(r.out),
              testing::IsSupersetOf({std::string("result=ok"), "record=" + env_file + "|warn|35"}));
  EXPECT_THAT(Messages(ReadFile(env_file)), ContainerEq(kAllMessages));  // root set at start-up

  // Replaced start-up logger: the option's level, JSON without kFlagConsole.
  r = Probe({"init", "", "", "error", "2"});
  // An ASSERT, because back() on the next line needs at least one line of output.
  ASSERT_THAT(Messages(r.out), ElementsAre("error-line"));
  EXPECT_THAT(Lines(r.out).back(), HasSubstr("\"lev\":\"ERROR\""));
}

TEST_F(ProbeTest, FailedStartUpReplacementLeavesNoLogger) {
  std::string err = Path("missing/err.log");
  ProbeRun r = Probe({"init", "", err, "info", "0"});
  // For standard output the missing parent of the error path is not created, so opening the file
  // fails. With a log file as main path it is created, as ErrorFileGetsErrorLinesWhateverTheLevel
  // checks.
  EXPECT_EQ(Lines(r.out).at(0),
            "result=stdoutLogger: open " + err + ": No such file or directory");
  EXPECT_THAT(r.out, HasSubstr("should not been here: root logger not set"));
  EXPECT_NE(r.exit_code, 0);  // the uncaught LoggerPanic ends the process
}

TEST_F(ProbeTest, BadLoggerPathAtStartUpEndsTheProcess) {
  std::string bad = Path("%zz.log");
  ProbeRun r = Probe({"lines"}, {{"LOGGER_PATH", bad}});
  // The same bad path given to InitRoot is only a returned error with exit code 0; at start-up it
  // ends the process before the probe logs anything.
  EXPECT_NE(r.exit_code, 0);
  EXPECT_THAT(r.out, HasSubstr("parse \"" + bad + "\": invalid URL escape \"%zz\""));
  EXPECT_THAT(Messages(r.out), ElementsAre());
}

TEST_F(ProbeTest, StdoutIsAPlainFileName) {
  // Probe gets no cwd here, so the child inherits this directory and a relative "stdout" is
  // created inside it.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  ProbeRun r = Probe({"init", "stdout", "", "info", "35"});
  EXPECT_EQ(Lines(r.out).at(0), "result=ok");
  EXPECT_TRUE(fs::exists(dir_ / "stdout"));
  // Moves out of the temporary directory again, so that tests run later in this process don't
  // start in it.
  ASSERT_EQ(chdir("/"), 0);
}

TEST_F(ProbeTest, RootIsSetOnce) {
  std::string first = Path("first.log"), second = Path("second.log");
  ProbeRun r = Probe({"init", second, "", "info", "35"}, {{"LOGGER_PATH", first}});
  // The second path is ignored without an error. The first file also holds the debug line although
  // info was asked for, so the level of the start-up root stays too.
  EXPECT_EQ(Lines(r.out).at(0), "result=ok");
  EXPECT_THAT(Messages(ReadFile(first)), ContainerEq(kAllMessages));
  EXPECT_FALSE(fs::exists(second));
}

TEST_F(ProbeTest, LoggersTakenBeforeAndAfterInitRoot) {
  std::string file = Path("root.log");
  ProbeRun r = Probe({"before", file});
  EXPECT_THAT(Lines(r.out), testing::IsSupersetOf({"result=ok", "shared=1"}));
  // A logger keeps the core it was taken with: the early one still writes to standard output after
  // InitRoot, and only the late one reaches the file.
  EXPECT_THAT(Messages(r.out), ElementsAre("from early"));
  EXPECT_THAT(Messages(ReadFile(file)), ElementsAre("from late"));
}

// "nul" discards as "/dev/null" does, as the main path and as the error
// path, with and without rotation: no file of that name appears.
TEST_F(ProbeTest, NulPathsDiscard) {
  const std::string err = Path("kept-error.log");
  struct Case {
    const char* path;
    std::string error_path;
    const char* flags;
  } cases[] = {
      {"nul", "", "35"},  {"nul", "", "1"},           {"nul", "nul", "35"},
      {"nul", err, "35"}, {"/dev/null", "nul", "35"}, {"/dev/null", "", "1"},
  };
  for (const Case& c : cases) {
    // Running inside dir_ means that a file wrongly created under the relative name "nul" would
    // land where the check below looks for it.
    ProbeRun r = Probe({"init", c.path, c.error_path, "info", c.flags}, {}, dir_.string());
    const std::string label = absl::StrCat(c.path, " ", c.error_path, " ", c.flags);
    EXPECT_EQ(Lines(r.out).at(0), "result=ok") << label;
    EXPECT_THAT(Messages(r.out), testing::IsEmpty()) << label;
    EXPECT_FALSE(fs::exists(dir_ / "nul")) << label;
  }
}

TEST_F(ProbeTest, ErrorFileGetsErrorLinesWhateverTheLevel) {
  // The two rows show that the main level doesn't govern the error file: fatal empties the main
  // log, yet "error-line" still arrives there. At info it is written to both files, and the
  // warning stays out of the error file.
  struct Case {
    const char* level;
    std::vector<std::string> main;
  } cases[] = {
      {"info", {"info-line world 42", "warn-line 1 2 end", "error-line", "rl-line 7"}},
      {"fatal", {}},
  };
  for (const Case& c : cases) {
    std::string main = Path(std::string(c.level) + ".log");
    std::string err = Path(std::string("err/") + c.level + "-error.log");
    ProbeRun r = Probe({"init", main, err, c.level, "35"});
    EXPECT_EQ(Lines(r.out).at(0), "result=ok");
    EXPECT_THAT(Messages(ReadFile(main)), ContainerEq(c.main)) << c.level;
    EXPECT_THAT(Messages(ReadFile(err)), ElementsAre("error-line")) << c.level;
    // The first row finds no "err" directory, so the logger has to create it.
    EXPECT_EQ(fs::status(dir_ / "err").permissions(), fs::perms(0755));
  }
}

TEST_F(ProbeTest, RotationNamesAndCount) {
  std::string file = Path("x.log");
  // Taken before the probe starts, as the lower bound for the times in the backup names.
  absl::Time start = absl::Now();
  // About 9 MiB of lines with 1 MiB files: eight rotations.
  ProbeRun r = Probe({"rotate", file, "8500"}, {{"TZ", "Asia/Shanghai"}});
  ASSERT_EQ(r.exit_code, 0);
  std::vector<std::string> backups;
  for (const auto& e : fs::directory_iterator(dir_)) {
    std::string name = e.path().filename().string();
    if (name == "x.log") continue;
    backups.push_back(name);
    EXPECT_THAT(name, FullyMatches(R"(x-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}\.log)"));
    EXPECT_LE(fs::file_size(e.path()), 1u << 20);
    EXPECT_EQ(fs::status(e.path()).permissions(), fs::perms(0600));
    absl::Time t;
    std::string err;
    // The stamp follows the two characters "x-" and is 23 long: 10 for the date, 1 for 'T', 8 for
    // the time and 4 for the milliseconds, as in "2024-05-06T07-08-09.123".
    ASSERT_TRUE(
        absl::ParseTime("%Y-%m-%dT%H-%M-%E3S", name.substr(2, 23), absl::UTCTimeZone(), &t, &err));
    // Names carry whole milliseconds, so a stamp may lie up to 1 ms before start. If local time
    // were used, the +0800 zone would put it eight hours ahead and fail the upper bound.
    EXPECT_GE(t, start - absl::Milliseconds(1)) << name << " is not UTC";
    EXPECT_LE(t, absl::Now()) << name << " is not UTC";
  }
  // Eight rotations leave five backups, so three have been deleted; the live x.log is not counted.
  EXPECT_EQ(backups.size(), 5u);
  EXPECT_LE(fs::file_size(file), 1u << 20);
}

TEST_F(ProbeTest, RootOnARemoteCollector) {
  LoopbackPeer peer(SOCK_STREAM);
  // The probe dials on its first line; the kernel queues the connection and
  // the lines until the test accepts them.
  ProbeRun r = Probe({"init", "tcp://" + peer.HostPort(), "", "info", "34"});
  EXPECT_EQ(Lines(r.out).at(0), "result=ok");
  int conn = accept(peer.fd, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  EXPECT_THAT(Messages(LoopbackPeer::Receive(conn, true)),
              ElementsAre("info-line world 42", "warn-line 1 2 end", "error-line", "rl-line 7"));
  close(conn);
}

TEST_F(ProbeTest, PanicAndFatal) {
  ProbeRun r = Probe({"panic"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(Messages(r.out), ElementsAre("boom 3"));
  // The tabs on both sides tie the match to the level column, so the word inside a message would
  // not do.
  EXPECT_THAT(r.out, HasSubstr("\tPANIC\t"));
  EXPECT_THAT(Lines(r.out).back(), "caught=boom 3");

  r = Probe({"fatal"});
  // A fatal line is written first and then ends the process with code 1, whereas the panic above
  // could be caught and the probe exited normally.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(Messages(r.out), ElementsAre("bye 1"));
  EXPECT_THAT(r.out, HasSubstr("\tFATAL\t"));
}

}  // namespace
}  // namespace qv::base
