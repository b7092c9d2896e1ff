#include "base/color_print.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "absl/strings/str_replace.h"

namespace qv::base::colorprint {
namespace {

// Runs the printer program with the given environment, its standard output
// on a pipe or on a pseudo-terminal (through script(1)); returns what it
// printed, line ends as the program wrote them.
std::string RunHelper(const std::string& env, bool on_terminal) {
  const std::string helper = std::string("'") + QV_COLOR_PRINT_HELPER + "'";
  const std::string program =
      on_terminal ? "script -qec \"" + helper + "\" /dev/null </dev/null" : helper;
  const std::string command = "env -u NO_COLOR " + env + " " + program;
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return "popen failed";
  std::string text;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), out)) > 0) text.append(buf, n);
  EXPECT_EQ(pclose(out), 0) << command;
  // The terminal turns each line feed into CR LF.
  return on_terminal ? absl::StrReplaceAll(text, {{"\r\n", "\n"}}) : text;
}

TEST(ColorPrint, ColourOnlyOnATerminalWithoutNoColorOrDumbTerm) {
  const std::string coloured =
      "\x1b[32minfo 1\n\x1b[0m"
      "\x1b[33mwarn two\n\x1b[0m"
      "\x1b[31merror 3\n\x1b[0m"
      "plain 4\n"
      "line 5 true\n";
  const std::string plain = "info 1\nwarn two\nerror 3\nplain 4\nline 5 true\n";
  struct Case {
    const char* env;
    bool on_terminal;
    const std::string& want;
  };
  const Case cases[] = {
      {"TERM=xterm", true, coloured}, {"TERM=xterm NO_COLOR=", true, coloured},
      {"-u TERM", true, coloured},    {"TERM=xterm NO_COLOR=1", true, plain},
      {"TERM=dumb", true, plain},     {"TERM=xterm", false, plain},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunHelper(c.env, c.on_terminal), c.want)
        << c.env << (c.on_terminal ? " on a terminal" : " on a pipe");
  }
}

}  // namespace
}  // namespace qv::base::colorprint
