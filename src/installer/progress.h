#pragma once
// The downloader's progress line. Every received chunk passes through a
// WriteCounter, which redraws "\rDownloading(%7s)... <got>/<total>" (label,
// SI sizes) once per 1% of the announced length and at its end, then a line
// feed; into a pipe or a file it writes one plain line per file instead.
// Without an announced length nothing is drawn.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qv::installer {

// The process-wide label of the file being fetched ("quorvel", "data", ...);
// callers set it before each download. The road's single task alone uses it.
std::string& DownloadLabel();

// go-humanize's SI sizes: "7 B", "1.0 kB", "12 MB".
std::string HumanBytes(uint64_t n);

class WriteCounter {
 public:
  // An unannounced length is the largest unsigned value. `out` receives the
  // progress text (standard output when empty). Without `redraw` (standard
  // output is not a terminal) there are no carriage-return redraws: one plain
  // line is printed when the file is complete.
  explicit WriteCounter(uint64_t total, std::function<void(std::string_view)> out = {},
                        bool redraw = StdoutIsTerminal());

  static bool StdoutIsTerminal();

  // Counts the chunk, redraws, and ends the line once the total is reached;
  // always the whole chunk.
  size_t Write(std::string_view chunk);
  void PrintProgress();

  uint64_t Total;

 private:
  void Out(std::string_view text);

  uint64_t current_ = 0;
  double since_last_ = 0;
  std::function<void(std::string_view)> out_;
  bool redraw_;
};

}  // namespace qv::installer
