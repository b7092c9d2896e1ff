/*
 * Counts the bytes of a download and decides when a progress line is worth printing. Write adds
 * each chunk to the running totals before PrintProgress compares them with the announced length,
 * and the text goes to the callback or to standard output.
 */
#include "installer/progress.h"

#include <unistd.h>

#include <cmath>

#include "absl/strings/str_format.h"
#include "base/color_print.h"

namespace qv::installer {

std::string& DownloadLabel() {
  static std::string* label = new std::string();
  return *label;
}

std::string HumanBytes(uint64_t n) {
  static constexpr const char* kSizes[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  // Also keeps zero away from the logarithm below.
  if (n < 10) return absl::StrFormat("%d B", n);
  double e = std::floor(std::log(static_cast<double>(n)) / std::log(1000.0));
  // Rounds to one decimal before the unit's format is chosen: 9950 gives 9.95, then 10.0, and
  // prints "10 kB". 123456789 becomes 123.5 here and then "124 MB".
  double val = std::floor(static_cast<double>(n) / std::pow(1000.0, e) * 10 + 0.5) / 10;
  const char* suffix = kSizes[static_cast<int>(e)];
  return val < 10 ? absl::StrFormat("%.1f %s", val, suffix)
                  : absl::StrFormat("%.0f %s", val, suffix);
}

WriteCounter::WriteCounter(uint64_t total, std::function<void(std::string_view)> out, bool redraw)
    : Total(total), out_(std::move(out)), redraw_(redraw) {}

bool WriteCounter::StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void WriteCounter::Out(std::string_view text) {
  if (out_) {
    out_(text);
  } else {
    base::colorprint::Write(0, text);
  }
}

size_t WriteCounter::Write(std::string_view chunk) {
  current_ += chunk.size();
  since_last_ += static_cast<double>(chunk.size());
  PrintProgress();
  if (!chunk.empty() && current_ >= Total) Out("\n");
  return chunk.size();
}

void WriteCounter::PrintProgress() {
  if (!redraw_) {
    // The since_last_ test stops an empty chunk after the end from printing the line again.
    if (current_ == Total && since_last_ > 0) {
      Out(absl::StrFormat("Downloading(%7s)... %s/%s", DownloadLabel(), HumanBytes(current_),
                          HumanBytes(Total)));
    }
    since_last_ = 0;
    return;
  }
  if (!(since_last_ > static_cast<double>(Total) * 0.01 || current_ == Total)) return;
  // Blanks the old line first, since a shorter text would leave its tail visible.
  Out(absl::StrCat("\r", std::string(100, ' ')));
  Out(absl::StrFormat("\rDownloading(%7s)... %s/%s", DownloadLabel(), HumanBytes(current_),
                      HumanBytes(Total)));
  since_last_ = 0;
}

}  // namespace qv::installer
