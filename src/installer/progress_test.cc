/*
 * Pins the size rounding and the exact progress text, capturing output through the counter's
 * callback so no terminal is needed. The label is process-wide, so tests that expect text set it
 * first.
 */
#include "installer/progress.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace qv::installer {
namespace {

TEST(HumanBytesTest, SIUnits) {
  // The pairs sit on either side of each switch: 1049 and 1050 around rounding up, 9949 and 9950
  // around dropping the decimal. 999999 stays in kB as "1000 kB" because the unit is chosen before
  // rounding.
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "0 B"},
      {9, "9 B"},
      {10, "10 B"},
      {999, "999 B"},
      {1000, "1.0 kB"},
      {1049, "1.0 kB"},
      {1050, "1.1 kB"},
      {9949, "9.9 kB"},
      {9950, "10 kB"},
      {999999, "1000 kB"},
      {1000000, "1.0 MB"},
      {123456789, "124 MB"},
      {UINT64_MAX, "18 EB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(HumanBytes(n), text) << n;
}

// The label must arrive already padded to seven columns, as in "   data".
std::string Line(const std::string& label, const std::string& got, const std::string& total) {
  return "\r" + std::string(100, ' ') + "\rDownloading(" + label + ")... " + got + "/" + total;
}

TEST(WriteCounterTest, RedrawsOncePerPercentAndEndsTheLine) {
  DownloadLabel() = "data";
  std::string out;
  WriteCounter counter(
      1000, [&out](std::string_view s) { out += s; }, true);
  const std::string chunk(7, 'x');
  size_t sent = 0, lines = 0;
  std::string want;
  while (sent < 1000) {
    std::string_view piece = std::string_view(chunk).substr(0, std::min<size_t>(7, 1000 - sent));
    EXPECT_EQ(counter.Write(piece), piece.size());
    sent += piece.size();
    // 14 bytes exceed 1% (10): a line after every second chunk, and at 1000.
    if ((sent / 7) % 2 == 0 && sent % 7 == 0 && sent != 1000) {
      want += Line("   data", HumanBytes(sent), "1.0 kB");
      ++lines;
    }
  }
  want += Line("   data", "1.0 kB", "1.0 kB") + "\n";
  // Redraws fall at 14, 28 and so on up to 994, which is 71 times 14. The last chunk has 6 bytes
  // and is drawn only because it completes the total.
  EXPECT_EQ(lines, 71u);
  EXPECT_EQ(out, want);
}

// Into a pipe or a file: no redraws, one plain line per file.
TEST(WriteCounterTest, WithoutATerminalOneLinePerFile) {
  DownloadLabel() = "quorvel";
  std::string out;
  WriteCounter counter(
      1000, [&out](std::string_view s) { out += s; }, false);
  for (int i = 0; i < 10; ++i) counter.Write(std::string(100, 'x'));
  // An empty chunk after completion must add neither a second line nor a line feed.
  counter.Write("");
  EXPECT_EQ(out, "Downloading(quorvel)... 1.0 kB/1.0 kB\n");
  std::string none;
  WriteCounter unknown(
      UINT64_MAX, [&none](std::string_view s) { none += s; }, false);
  unknown.Write(std::string(1000, 'x'));
  EXPECT_EQ(none, "");
}

TEST(WriteCounterTest, AnUnannouncedLengthDrawsNothing) {
  std::string out;
  WriteCounter counter(
      UINT64_MAX, [&out](std::string_view s) { out += s; }, true);
  // A million bytes stay far below 1% of the largest 64-bit value, about 1.8e17, so the redraw
  // threshold is never reached.
  for (int i = 0; i < 1000; ++i) counter.Write(std::string(1000, 'x'));
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace qv::installer
