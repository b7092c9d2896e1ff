#pragma once
// The script step of the feed: RunPl runs, for each point of one feed call,
// the script the script manager chooses, and sorts the outcome into the
// points that go on, the logging points handed to the offload worker, and the
// points that scripts created (by category).
//
// The feed sees the script host only through the narrow interfaces below
// (what the step calls of it); the agent's start-up installs an adapter over
// the real script manager with SetManager. The process-wide script services
// (manager, offload worker, run-information switch) are installed before the
// first feed and then read without a lock.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "feed/feed.h"
#include "metrics/registry.h"

namespace qv::feed {

// A point a script appended (create_point and the like).
struct SubPoint {
  point::Category Category = point::Category::kUnknown;
  bool Dropped = false;
  point::PointRef Point;
};

// A fed point wrapped as a script point (the host's PtWrap): the script
// changes the wrapped point in place.
class ScriptPt {
 public:
  virtual ~ScriptPt() = default;
  virtual bool Dropped() const = 0;
  virtual std::vector<SubPoint> GetSubPoint() const = 0;
  // Advances the point window after a run; the points it releases.
  virtual std::vector<point::PointRef> CallbackPtWinMove() = 0;
};

// One compiled script.
class PlScript {
 public:
  virtual ~PlScript() = default;
  virtual std::string Name() const = 0;
  virtual std::string NS() const = 0;
  // The script's error when the run fails; may throw (the step catches it).
  virtual absl::Status Run(ScriptPt& pt, const LogOption* opt) const = 0;
};

class Manager {
 public:
  virtual ~Manager() = default;
  virtual int ScriptCount(point::Category cat) const = 0;
  // The script name for a point from the manager's script relation, the
  // category's naming rule and the call's script map (may be null).
  virtual std::optional<std::string> ScriptName(
      point::Category cat, const point::Point& pt,
      const std::map<std::string, std::string>* script_map) const = 0;
  // The script of that name in the category (else the store's default); no
  // namespace list.
  virtual std::shared_ptr<const PlScript> QueryScript(point::Category cat,
                                                      const std::string& name) const = 0;
  // PtWrap with the category, and the reference tables and IP database when
  // they are installed.
  virtual std::unique_ptr<ScriptPt> PtWrap(point::Category cat, const point::PointRef& pt) = 0;
};

// The offload worker's entry: logging points whose script lives in the
// namespace "remote" wait in its bounded queue for the worker loop.
class OffloadWorker {
 public:
  // Send waits at most `send_timeout` for room (and never past the process
  // exit signal), so a stalled worker cannot hold feeding threads forever.
  explicit OffloadWorker(size_t capacity,
                         std::chrono::nanoseconds send_timeout = std::chrono::seconds(10));
  // A worker without a queue (not started): every Send fails.
  OffloadWorker() = default;

  absl::Status Send(point::Category cat, std::vector<point::PointRef> pts);
  // For the worker loop: the next batch, or nothing after `timeout` or the
  // exit signal.
  std::optional<std::vector<point::PointRef>> Recv(std::chrono::nanoseconds timeout);
  size_t Len() const;

 private:
  struct Queue {
    size_t capacity;
    std::deque<std::vector<point::PointRef>> items;
  };
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Queue> queue_;
  std::chrono::nanoseconds send_timeout_{0};
};

// [pipeline.offload]
struct OffloadConfig {
  std::string receiver = "quorvel-http";
  std::vector<std::string> addresses;
};

// The worker loop's metrics (quorvel_pipeline_offload_*), labels category,
// exporter, remote; registered on first use.
struct OffloadMetricVecs {
  metrics::CounterVec* point_total;
  metrics::CounterVec* error_point_total;
  metrics::SummaryVec* cost_seconds;  // no objectives: sum and count only
};
const OffloadMetricVecs& OffloadMetrics();

// The process-wide script services.
Manager* GetManager();
void SetManager(std::shared_ptr<Manager> m);
OffloadWorker* GetOffload();
void SetOffload(std::shared_ptr<OffloadWorker> w);
// Adds _pl_script, _pl_service, _pl_ns, _pl_status and _pl_cost to run points.
bool RunInfoEnabled();
void SetRunInfo(bool on);
// The default IP-database file names: iploc_file, isp_file.
const std::map<std::string, std::string>& DefaultIPdbFiles();
// Back to nothing installed (tests).
void ResetScriptServices();

// Creates the script run statistics through the host's maker (namespace
// "quorvel", subsystem "pipeline", no extra labels, 128 queued events) and
// registers the collectors it returns. The first call only; later calls
// return at once.
struct RecStatsOpts {
  std::string Namespace;
  std::string Subsystem;
  std::vector<std::string> Labels;
  int Size = 0;
};
void RegisterScriptStats(
    const std::function<std::vector<metrics::Collector*>(const RecStatsOpts&)>& new_rec_stats);

struct ScriptResult {
  std::vector<point::PointRef> pts;
  std::vector<point::PointRef> ptsOffload;
  std::map<point::Category, std::vector<point::PointRef>> ptsCreated;

  std::vector<point::PointRef>& Pts() { return pts; }
  std::vector<point::PointRef>& PtsOffload() { return ptsOffload; }
  std::map<point::Category, std::vector<point::PointRef>>& PtsCreated() { return ptsCreated; }
};

// Errors: "script manager not ready", or "run pl: <what>" when a script or
// the host throws. Script errors of single points are logged, not returned.
absl::StatusOr<ScriptResult> RunPl(point::Category cat, const std::vector<point::PointRef>& pts,
                                   const LogOption* opt);

}  // namespace qv::feed
