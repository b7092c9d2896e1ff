#pragma once
// The process-wide feed state and the hooks the feed calls: the output (what
// receives fed points; the compactor in the agent), the aggregator and the
// recorder. The start-up fills the state once, before the first feed; the feed
// then reads it without a lock. ResetIO is for tests, between feeds.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/chan.h"
#include "feed/feed.h"

namespace qv::gateway {
class Halvern;
}

namespace qv::feed {

class Recorder;

// What receives the fed records. Write takes ownership of the record and its
// points; the one exception is a synchronous record without points, which
// the feed returns to the pool itself as soon as Write returns.
class FeederOutputer {
 public:
  virtual ~FeederOutputer() = default;
  // The receiving end of the category's queue, drained by the output's own
  // workers; null when the output keeps none for the category.
  virtual base::Chan<FeedDataPtr>* Reader(point::Category cat) = 0;
  virtual absl::Status Write(FeedDataPtr fd) = 0;
  virtual void WriteLastError(const std::string& err, const std::vector<LastErrorOption>& opts) = 0;
};

// Errors an output may return; none of the feed's own steps returns them.
const absl::Status& ErrIOBusy();   // "io busy"
const absl::Status& ErrTimeout();  // "timeout"
const absl::Status& ErrBusy();     // "busy"

// The aggregator's answer to one feed call.
struct ProcessResult {
  std::vector<point::PointRef> Points;  // the points that go on
  int64_t SelectedPoints = 0;
  int64_t BatchPackages = 0;
  int64_t TailSamplingPackages = 0;
  bool Consumed = false;  // tracing tail sampling took the points
};

// Metric aggregation and tail sampling, as the feed calls it.
class Aggregator {
 public:
  virtual ~Aggregator() = default;
  virtual absl::StatusOr<ProcessResult> Process(point::Category cat, std::string_view source,
                                                const std::vector<point::PointRef>& pts) = 0;
};

// Local filter conditions of one category (io.filters).
using FilterConditions = std::vector<std::string>;

struct IO {
  std::shared_ptr<gateway::Halvern> hv;  // for the output's uploads
  std::map<std::string, FilterConditions> filters;
  bool withTimeCorrect = true;
  bool withFilter = true;     // read by the start-up only
  bool withCompactor = true;  // read by the start-up only
  std::shared_ptr<Recorder> recorder;
  absl::Duration flushInterval = absl::Seconds(10);
  int availableCPUs = 0;
  int flushWorkers = 0;
  int compactAt = 1024;
  std::shared_ptr<FeederOutputer> foHalvern;
  std::shared_ptr<Aggregator> Aggr;
};

IO& GetIO();
// Back to the defaults (no output, no aggregator, no recorder).
void ResetIO();

}  // namespace qv::feed
