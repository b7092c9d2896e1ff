#pragma once
// For tests: points the library's package logger at a capture for the life
// of the object, then back at the logger it had.

#include <algorithm>
#include <memory>
#include <string>

#include "base/test_log_capture.h"
#include "feed/aggregate/logger.h"

namespace qv::feed::aggregate::testing {

class LibLogCapture {
 public:
  LibLogCapture() : old_(Log()), log_(std::make_shared<base::Logger>("aggregator")) {
    log_->SetSugar(base::CaptureHandle(capture_, base::LogLevel::kDebug, "aggregator"));
    SetLog(log_);
  }
  ~LibLogCapture() { SetLog(old_); }

  bool Has(const std::string& text) const {
    auto msgs = capture_->Messages();
    return std::any_of(msgs.begin(), msgs.end(),
                       [&](const std::string& m) { return m.find(text) != std::string::npos; });
  }

 private:
  std::shared_ptr<base::Logger> old_;
  std::shared_ptr<base::CaptureWriter> capture_ = std::make_shared<base::CaptureWriter>();
  std::shared_ptr<base::Logger> log_;
};

}  // namespace qv::feed::aggregate::testing
