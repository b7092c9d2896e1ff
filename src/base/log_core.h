#pragma once
// LogCore: one line format, outputs each with its lowest level, and the
// output for the logger's own write failures. LogHandle: a core plus the
// logger name its lines carry (what a Logger writes through).

#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "absl/types/span.h"
#include "base/log_line.h"
#include "base/log_writer.h"
#include "base/logger.h"

namespace qv::base {

struct LogOutput {
  std::shared_ptr<LogWriter> writer;
  LogLevel level;  // lines at or above it
};

class LogCore {
 public:
  // error_output may be null: write failures then go to standard error.
  LogCore(LineFormat format, std::vector<LogOutput> outputs,
          std::shared_ptr<LogWriter> error_output);

  bool Enabled(LogLevel level) const;
  LogLevel Level() const { return lowest_; }
  void Write(LogLevel level, std::string_view name, const std::source_location& caller,
             std::string_view msg, absl::Span<const LogValue> kvs) const;
  void Sync() const;

 private:
  LineFormat format_;
  std::vector<LogOutput> outputs_;
  std::shared_ptr<LogWriter> error_output_;
  LogLevel lowest_;
  mutable std::mutex mu_;  // one line at a time per core, so rotation sees whole lines
};

class LogHandle {
 public:
  LogHandle(std::shared_ptr<const LogCore> core, std::string name)
      : core_(std::move(core)), name_(std::move(name)) {}

  bool Enabled(LogLevel level) const { return core_->Enabled(level); }
  LogLevel Level() const { return core_->Level(); }
  void Write(LogLevel level, const std::source_location& caller, std::string_view msg,
             absl::Span<const LogValue> kvs = {}) const {
    core_->Write(level, name_, caller, msg, kvs);
  }
  void Sync() const { core_->Sync(); }
  const std::shared_ptr<const LogCore>& core() const { return core_; }

 private:
  std::shared_ptr<const LogCore> core_;
  std::string name_;
};

}  // namespace qv::base
