#include "base/logger_setup.h"

#include <sys/stat.h>

#include <vector>

#include "base/log_writer.h"

namespace qv::base {
namespace {

absl::StatusOr<std::shared_ptr<LogWriter>> ErrorOutput(const std::string& error_path) {
  if (error_path.empty()) return std::shared_ptr<LogWriter>();
  return OpenAppendWriter(error_path);
}

// Plain logger: the path (when not empty) plus standard output (with
// kFlagStdout or no path), at the level; error_path gets write failures.
absl::StatusOr<std::shared_ptr<const LogCore>> NewNormalCore(const std::string& path,
                                                             const std::string& error_path,
                                                             const std::string& level,
                                                             int flags) {
  LogLevel lev = LevelFromText(level);
  std::vector<LogOutput> outputs;
  if (!path.empty()) {
    auto file = OpenAppendWriter(path);
    if (!file.ok()) return file.status();
    outputs.push_back({*std::move(file), lev});
  }
  if (path.empty() || (flags & kFlagStdout)) outputs.push_back({StdoutWriter(), lev});
  auto err = ErrorOutput(error_path);
  if (!err.ok()) return err.status();
  return std::make_shared<const LogCore>(LineFormatFromFlags(flags), std::move(outputs),
                                         *std::move(err));
}

}  // namespace

absl::StatusOr<std::shared_ptr<const LogCore>> NewStdoutCore(const std::string& level, int flags,
                                                             const std::string& error_path) {
  return NewNormalCore("", error_path, level, flags);
}

absl::StatusOr<std::shared_ptr<const LogCore>> NewRootCore(const std::string& path,
                                                           const std::string& error_path,
                                                           const std::string& level, int flags) {
  return NewNormalCore(path, error_path, level, flags);
}

}  // namespace qv::base
