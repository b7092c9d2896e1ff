#pragma once
// For tests: a statistics recorder that keeps what it is given, installed in
// the process-wide slot for the life of the object.

#include <mutex>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "scripthost/stats.h"

namespace qv::scripthost::testing {

class FakeRecorder : public StatsRecorder {
 public:
  std::vector<metrics::Collector*> Metrics() override { return {}; }
  std::vector<ChangeEvent> ReadEvents() override {
    std::lock_guard lock(mu);
    return std::exchange(events, {});
  }
  void WriteEvent(ChangeEvent e, const Labels& labels) override {
    std::lock_guard lock(mu);
    event_labels.push_back(labels);
    events.push_back(std::move(e));
  }
  void WriteMetric(const Labels& labels, absl::Duration, double pts, double drop,
                   double err) override {
    std::lock_guard lock(mu);
    runs.push_back(absl::StrCat(labels.at("name"), " ", pts, "/", drop, "/", err));
  }
  void WriteUpdateTime(const Labels& labels) override {
    std::lock_guard lock(mu);
    updates++;
  }
  // "OP name ns<-old" per event, in order.
  std::vector<std::string> EventTexts() {
    std::vector<std::string> out;
    for (const ChangeEvent& e : ReadEvents()) {
      out.push_back(
          absl::StrCat(e.Op, " ", e.Name, " ", e.NS, e.NSOld.empty() ? "" : "<-", e.NSOld));
    }
    return out;
  }

  std::mutex mu;
  std::vector<ChangeEvent> events;
  std::vector<Labels> event_labels;
  std::vector<std::string> runs;
  int updates = 0;
};

struct InstallRecorder {
  InstallRecorder() : rec(std::make_shared<FakeRecorder>()) { SetStatsRecorder(rec); }
  ~InstallRecorder() { SetStatsRecorder(nullptr); }
  std::shared_ptr<FakeRecorder> rec;
};

}  // namespace qv::scripthost::testing
