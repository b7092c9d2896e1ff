/*
 * Splits each fake into a part the code under test uses and a part the test reads.
 * RecordingService passes the name of each lifecycle call to a ServiceRecord that the test shares,
 * and Status() answers from that record, so a stop is followed by kStopped as with a real service.
 * CapturedLogger joins a base::Logger to a RawCapture that keeps the text. Both stores take a lock
 * on writes and on reads through their methods, so a test may read while another thread is still
 * calling.
 */
#pragma once
// For the upgrader's tests: an agent service that records what is asked of
// it, and a logger whose lines stay in memory.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/test_log_capture.h"
#include "service/service.h"

namespace qv::upgrader::testing {

struct ServiceRecord {
  std::mutex mu;
  std::vector<std::string> actions;
  service::Status status = service::Status::kRunning;

  // Compares actions.back() because `what` has been moved from by then. Only "stop" and "start"
  // change the status: a "restart" after a "stop" is listed, but the status stays kStopped.
  void Note(std::string what) {
    std::lock_guard lock(mu);
    actions.push_back(std::move(what));
    if (actions.back() == "stop") status = service::Status::kStopped;
    if (actions.back() == "start") status = service::Status::kRunning;
  }
  // Leaves no entry in actions, so a test can choose the starting state without disturbing the
  // calls it later compares.
  void SetStatus(service::Status s) {
    std::lock_guard lock(mu);
    status = s;
  }
  // Returns a copy taken under the lock, so the caller can walk it while more calls arrive.
  std::vector<std::string> Actions() {
    std::lock_guard lock(mu);
    return actions;
  }
};

class RecordingService : public service::Service {
 public:
  explicit RecordingService(std::shared_ptr<ServiceRecord> record) : record_(std::move(record)) {}
  absl::Status Install() override { return Note("install"); }
  absl::StatusOr<std::shared_ptr<service::Logger>> Logger(service::ErrorSink) override {
    return absl::UnimplementedError("no logger");
  }
  std::string Platform() const override { return "recording"; }
  absl::Status Restart() override { return Note("restart"); }
  absl::Status Run() override { return Note("run"); }
  absl::Status Start() override { return Note("start"); }
  absl::StatusOr<service::Status> Status() override {
    std::lock_guard lock(record_->mu);
    return record_->status;
  }
  absl::Status Stop() override { return Note("stop"); }
  std::string String() const override { return "quorvel"; }
  absl::StatusOr<std::shared_ptr<service::Logger>> SystemLogger(service::ErrorSink) override {
    return absl::UnimplementedError("no logger");
  }
  absl::Status Uninstall() override { return Note("uninstall"); }

 private:
  absl::Status Note(std::string what) {
    record_->Note(std::move(what));
    return absl::OkStatus();
  }
  std::shared_ptr<ServiceRecord> record_;
};

// Keeps whole lines (messages may hold tabs and line ends).
class RawCapture : public base::CaptureWriter {
 public:
  // Holds mu_ through the base call, so text_ and the base class receive concurrent lines in the
  // same order.
  absl::Status Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    text_.append(line);
    return base::CaptureWriter::Write(line);
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

struct CapturedLogger {
  // Must stay declared before logger: members are initialised in declaration order, and the lambda
  // below reads lines.
  std::shared_ptr<RawCapture> lines = std::make_shared<RawCapture>();
  std::shared_ptr<base::Logger> logger = [this] {
    auto l = std::make_shared<base::Logger>("qv_upgrader");
    l->SetSugar(base::CaptureHandle(lines, base::LogLevel::kDebug, "qv_upgrader"));
    return l;
  }();

  std::string Text() { return lines->Text(); }
};

}  // namespace qv::upgrader::testing
