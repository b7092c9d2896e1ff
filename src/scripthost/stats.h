#pragma once
// Script run statistics: five metric vectors (points run, points dropped,
// points whose run failed, run time, last (re)load time) and a bounded queue
// of script change events. Writers go through the process-wide recorder slot,
// which holds one recorder or nothing; with nothing installed every write is
// skipped.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "metrics/registry.h"
#include "point/category.h"

namespace qv::scripthost {

// "INDEX", "INDEX_UPDATE", "INDEX_DELETE", "INDEX_DELETE_AND_BACK", "COMPILE_ERROR".
using EventOP = std::string;
inline constexpr const char* kEventIndex = "INDEX";
inline constexpr const char* kEventIndexUpdate = "INDEX_UPDATE";
inline constexpr const char* kEventIndexDelete = "INDEX_DELETE";
inline constexpr const char* kEventIndexDeleteAndBack = "INDEX_DELETE_AND_BACK";
inline constexpr const char* kEventCompileError = "COMPILE_ERROR";

struct ChangeEvent {
  std::string Name;
  point::Category Category = point::Category::kUnknown;
  std::string NS;
  std::string NSOld;
  std::string Script;
  std::string ScriptOld;
  EventOP Op;
  std::vector<std::pair<std::string, std::string>> extraTags;
  std::string CompileError;
  absl::Time Time;
};

using Labels = std::map<std::string, std::string>;

// One label set's run metrics, resolved once: what a script writes per run.
class RunMetrics {
 public:
  virtual ~RunMetrics() = default;
  virtual void Write(absl::Duration cost, double points, double dropped, double errors) = 0;
};

// What the host writes to; RecStats is the one implementation.
class StatsRecorder {
 public:
  virtual ~StatsRecorder() = default;
  virtual std::vector<metrics::Collector*> Metrics() = 0;
  // Takes every queued event, oldest first.
  virtual std::vector<ChangeEvent> ReadEvents() = 0;
  virtual void WriteEvent(ChangeEvent event, const Labels& labels) = 0;
  virtual void WriteMetric(const Labels& labels, absl::Duration cost, double points, double dropped,
                           double errors) = 0;
  virtual void WriteUpdateTime(const Labels& labels) = 0;
  // Writing the result equals WriteMetric with these labels; it must not
  // outlive the recorder. By default every write goes through WriteMetric.
  virtual std::unique_ptr<RunMetrics> BindMetric(const Labels& labels);
};

// The process-wide slot; null uninstalls. Thread-safe.
void SetStatsRecorder(std::shared_ptr<StatsRecorder> r);
std::shared_ptr<StatsRecorder> GetStatsRecorder();
// The installed recorder's address, only to compare with a recorder the
// caller holds (cheaper than GetStatsRecorder on every run).
const StatsRecorder* StatsRecorderAddress();

class RecStats final : public StatsRecorder {
 public:
  // Labels: the given names in order (each once), then those of "category",
  // "name" and "namespace" not yet present. A size below 1 means 256 events.
  RecStats(const std::string& ns, const std::string& subsystem,
           const std::vector<std::string>& labels, int size);

  std::vector<metrics::Collector*> Metrics() override;
  std::vector<ChangeEvent> ReadEvents() override;
  // A full queue drops its oldest event: loads and runs never wait.
  void WriteEvent(ChangeEvent event, const Labels& labels) override;
  // Label values by name from the map; a missing one is "" (a change event's
  // map names the namespace "ns", read for "namespace" when that is absent).
  void WriteMetric(const Labels& labels, absl::Duration cost, double points, double dropped,
                   double errors) override;
  void WriteUpdateTime(const Labels& labels) override;
  // The children are looked up once, each on its first write (a dropped or
  // error count appears only once there is one, as with WriteMetric). They
  // stay valid as long as the vectors are never reset, which the host never does.
  std::unique_ptr<RunMetrics> BindMetric(const Labels& labels) override;

  const std::vector<std::string>& LabelNames() const { return labels_; }
  size_t QueueCapacity() const { return size_; }

 private:
  std::vector<std::string> Values(const Labels& labels) const;

  std::vector<std::string> labels_;
  metrics::CounterVec* pts_;
  metrics::CounterVec* drop_;
  metrics::CounterVec* err_;
  metrics::SummaryVec* cost_;
  metrics::GaugeVec* update_;
  size_t size_;
  std::mutex mu_;
  std::deque<ChangeEvent> events_;
};

std::shared_ptr<RecStats> NewRecStats(const std::string& ns, const std::string& subsystem,
                                      const std::vector<std::string>& labels, int size);

}  // namespace qv::scripthost
