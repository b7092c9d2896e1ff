// Quoting helpers and the option record.

#include "service/text.h"

#include <filesystem>

#include "gtest/gtest.h"
#include "service/config.h"

namespace qv::service {
namespace {

// Runs each input through three writers, since the same text needs different quoting for each
// reader.
TEST(Text, Quoting) {
  struct Case {
    std::string in, cmd_escape, systemd, shell_word;
  };
  const std::vector<Case> cases = {
      {"/usr/local/quorvel/quorvel", "/usr/local/quorvel/quorvel", "\"/usr/local/quorvel/quorvel\"",
       "/usr/local/quorvel/quorvel"},
      {"/opt/my app", "/opt/my\\x20app", "\"/opt/my app\"", "\"/opt/my app\""},
      {"a\"b", "a\"b", "\"a\\\"b\"", "\"a\\\"b\""},
      {"50%$x\\", "50%$x\\", "\"50%%$$x\\\\\"", "\"50%\\$x\\\\\""},
      {"`id`", "`id`", "\"`id`\"", "\"\\`id\\`\""},
      {"", "", "\"\"", "\"\""},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(CmdEscape(tc.in), tc.cmd_escape) << tc.in;
    EXPECT_EQ(SystemdArg(tc.in), tc.systemd) << tc.in;
    EXPECT_EQ(ShellWord(tc.in), tc.shell_word) << tc.in;
  }
  EXPECT_EQ(Quote("a\"b\n"), "\"a\\\"b\\n\"");
}

// Getters do not convert: a string is no integer and a double is no integer, so the default comes
// back. A stored 0 is a real value and wins over the default of -1.
TEST(KeyValue, WrongTypeGivesDefault) {
  KeyValue o;
  o.Set("RestartSec", std::string("10"));
  o.Set("LimitNOFILE", int64_t{0});
  o.Set("LogOutput", true);
  o.Set("Restart", int64_t{1});
  o.Set("Ratio", 1.5);
  EXPECT_EQ(o.Int("RestartSec", 120), 120);
  EXPECT_EQ(o.Int("LimitNOFILE", -1), 0);
  EXPECT_TRUE(o.Bool("LogOutput", false));
  EXPECT_FALSE(o.Bool("RestartSec", false));
  EXPECT_EQ(o.String("Restart", "always"), "always");
  EXPECT_EQ(o.Int("Ratio", 7), 7);
  EXPECT_EQ(o.String("Missing", "d"), "d");
  EXPECT_FALSE(o.Func("LogOutput"));
  o.Erase("LogOutput");
  EXPECT_FALSE(o.Has("LogOutput"));
}

// Covers an absolute path, a relative one joined to the current directory, and an empty one, which
// means the running program itself.
TEST(ExecPath, AbsoluteAndCleaned) {
  Config c;
  c.Executable = "/usr//local/./quorvel/../quorvel/quorvel/";
  EXPECT_EQ(*ExecPath(c), "/usr/local/quorvel/quorvel");
  c.Executable = "bin/x";
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(*ExecPath(c), CleanPath(cwd + "/bin/x"));
  c.Executable = "";
  EXPECT_EQ(*ExecPath(c), std::filesystem::read_symlink("/proc/self/exe").string());
  // A .. at the root has nowhere to go and is dropped.
  EXPECT_EQ(CleanPath("/../a"), "/a");
  EXPECT_EQ(DisplayString(c), "");
  c.Name = "n";
  EXPECT_EQ(DisplayString(c), "n");
}

}  // namespace
}  // namespace qv::service
