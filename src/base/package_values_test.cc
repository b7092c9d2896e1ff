/*
 * Checks how escape sequences are found and stripped, when the kelwatch debug switch is on, and
 * the exact texts of shared errors and paths. Rewording a message therefore fails here.
 */
#include "base/package_values.h"

#include <gtest/gtest.h>

#include "base/ansi_escape.h"
#include "base/install_paths.h"
#include "base/kelwatch.h"
#include "base/status.h"
#include "re2/re2.h"

namespace qv::base {
namespace {

TEST(AnsiPattern, FindsEscapeSequencesOnly) {
  // Some literals are split after a hex escape, because in "\x07after" the compiler would take the
  // letters a and f as further hex digits.
  struct {
    std::string line;
    bool match;
    std::string stripped;
  } cases[] = {
      {"\x1b[31mred\x1b[0m", true, "red"},
      {"\x1b]0;title42\x07"
       "after",
       true, "after"},
      {"\xc2\x9b"
       "1;2Hat",
       true, "at"},  // the one-character CSI, U+009B in UTF-8
      {"\x1b[?25lhidden", true, "hidden"},
      {"plain [31m text [1;2H]", false, "plain [31m text [1;2H]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(re2::RE2::PartialMatch(c.line, AnsiPattern()), c.match) << c.line;
    EXPECT_EQ(StripAnsi(c.line), c.stripped);
  }
}

TEST(Kelwatch, DebugOnlyForExactlyOne) {
  EXPECT_TRUE(KelwatchDebugFrom("1"));
  // The text is compared as it is: "01" is not read as a number and " 1" is not trimmed.
  for (const char* v : {"true", "01", "", " 1"}) EXPECT_FALSE(KelwatchDebugFrom(v)) << v;
  EXPECT_FALSE(KelwatchDebugFrom(std::nullopt));
  EXPECT_EQ(ErrKelwatchClosed().message(), "kelwatch: watcher already closed");
  EXPECT_EQ(ErrKelwatchNonExistentWatch().message(), "kelwatch: can't remove non-existent watch");
  EXPECT_EQ(ErrKelwatchEventOverflow().message(), "kelwatch: queue or buffer overflow");
  EXPECT_EQ(ErrKelwatchUnsupported().message(), "kelwatch: not supported with this backend");
}

TEST(PackageValues, PathsAndErrors) {
  EXPECT_EQ(LogtailHistoryPath(), JoinToCacheDir("logtail.history"));
  EXPECT_EQ(RemoteJobScriptDir(), Paths().TemplateDir + "/service-task");
  EXPECT_EQ(ErrReadZero().message(), "read 0");
  EXPECT_EQ(ErrUnknownCharacterEncoding().message(), "unknown character encoding");
  // Wrapping adds context but must keep the error recognisable, so callers can still test for a
  // zero read.
  EXPECT_TRUE(IsError(Wrap("reader", ErrReadZero()), ErrReadZero()));
}

}  // namespace
}  // namespace qv::base
