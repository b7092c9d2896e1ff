#pragma once
// For tests: a log writer that keeps the lines it gets, and a way to point a
// Logger at it (console lines at `level` and above).

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_core.h"
#include "base/log_writer.h"
#include "base/logger.h"

namespace qv::base {

class CaptureWriter : public LogWriter {
 public:
  absl::Status Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
    return absl::OkStatus();
  }
  // The message of each line: the last tab-separated element of a console line.
  std::vector<std::string> Messages() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const std::string& l : lines_) {
      std::string s = l.substr(0, l.size() - 1);
      out.push_back(s.substr(s.rfind('\t') + 1));
    }
    return out;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

inline std::shared_ptr<const LogHandle> CaptureHandle(std::shared_ptr<CaptureWriter> capture,
                                                      LogLevel level, std::string name) {
  auto core =
      std::make_shared<const LogCore>(LineFormatFromFlags(kFlagConsole | kFlagShortCaller),
                                      std::vector<LogOutput>{{std::move(capture), level}}, nullptr);
  return std::make_shared<const LogHandle>(core, std::move(name));
}

}  // namespace qv::base
