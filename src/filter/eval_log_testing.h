#pragma once
// For tests: evaluation's logger replaced, for the life of this object, by
// one writing into a capture from `level` on, with the limiter evaluation
// expects; the default logger comes back afterwards.

#include <memory>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/test_log_capture.h"
#include "filter/eval_log.h"

namespace qv::filter {

class CapturedEvalLog {
 public:
  explicit CapturedEvalLog(base::LogLevel level = base::LogLevel::kDebug) {
    auto log = std::make_shared<base::Logger>("filter-parser");
    log->AddRateLimit(kEvalWarnRate, 1, "");
    log->SetSugar(base::CaptureHandle(capture_, level, "filter-parser"));
    SetEvalLog(std::move(log));
  }
  ~CapturedEvalLog() { SetEvalLog(nullptr); }
  CapturedEvalLog(const CapturedEvalLog&) = delete;
  CapturedEvalLog& operator=(const CapturedEvalLog&) = delete;

  std::vector<std::string> Messages() const { return capture_->Messages(); }

 private:
  std::shared_ptr<base::CaptureWriter> capture_ = std::make_shared<base::CaptureWriter>();
};

}  // namespace qv::filter
