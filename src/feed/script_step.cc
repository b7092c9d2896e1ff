/*
 * Looks up a script for each fed point and then passes the point on untouched, sets it aside for
 * offload, or runs the script on it at once. RunPl reads the process-wide manager and offload
 * worker, and RunOne adds the outcome of each run to one shared ScriptResult. RunPl does not queue
 * the points it sets aside; they reach the worker only when someone calls Send with them. The
 * worker is a bounded queue under one mutex and one condition variable, and waiting on it also
 * ends when the process exits.
 */
#include "feed/script_step.h"

#include <atomic>
#include <exception>

#include "absl/strings/str_cat.h"
#include "base/install_paths.h"
#include "base/logger.h"
#include "base/sem.h"
#include "point/point.h"

namespace qv::feed {
namespace {

// A failing script fails on every point it sees: its warnings go out at most
// once every ten seconds.
constexpr double kRunWarnRate = 0.1;

// Kept for the whole process, so that successive failures share one rate limit instead of each
// starting with a new allowance.
base::Logger& Log() {
  static const std::shared_ptr<base::Logger> log =
      base::SLogger("pipeline", {base::WithRateLimit(kRunWarnRate, 1, "")});
  return *log;
}

// The two pointers are plain, so replacing one while a feed runs is a data race and may free an
// object RunPl is using through a raw pointer. Only run_info is atomic and may be switched at any
// time.
struct Services {
  std::shared_ptr<Manager> manager;
  std::shared_ptr<OffloadWorker> offload;
  std::atomic<bool> run_info{false};
};

// Never deleted, so threads still feeding during process exit do not meet a destroyed object.
Services& Svc() {
  static auto* s = new Services();
  return *s;
}

// Evaluated during static initialization, so the offload metrics are registered even if nothing is
// ever offloaded.
[[maybe_unused]] const bool kRegistered = (OffloadMetrics(), true);

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Null stands for "no script" in each case: a null point, no name for it, or no script found under
// the name. RunPl then passes the point on unchanged.
std::shared_ptr<const PlScript> SearchScript(Manager* m, point::Category cat,
                                             const point::PointRef& pt, const LogOption* opt) {
  if (pt == nullptr || m == nullptr) return nullptr;
  auto name = m->ScriptName(cat, *pt, opt ? &opt->ScriptMap : nullptr);
  if (!name) return nullptr;
  return m->QueryScript(cat, *name);
}

// The script works on `pt` in place through the wrapper, so the same reference is what goes into
// res.pts. The first three tags are added before the run, and AddTag leaves a key the point
// already has.
void RunOne(Manager* m, point::Category cat, const PlScript& script, const point::PointRef& pt,
            const LogOption* opt, ScriptResult& res) {
  const auto start = std::chrono::steady_clock::now();
  const bool info = RunInfoEnabled();
  if (info) {
    pt->AddTag("_pl_script", script.Name());
    pt->AddTag("_pl_service", "quorvel");
    pt->AddTag("_pl_ns", script.NS());
  }
  std::unique_ptr<ScriptPt> wrapped = m->PtWrap(cat, pt);
  if (wrapped == nullptr) {
    res.pts.push_back(pt);
    return;
  }
  absl::Status st = script.Run(*wrapped, opt);
  // A failed point still goes on, with whatever the script changed before it stopped. Returning
  // here means that its created points are not collected and the window does not advance.
  if (!st.ok()) {
    Log().RLWarnf(kRunWarnRate, "%s", st.message());
    if (info) {
      pt->AddTag("_pl_status", "failed");
      pt->Add("_pl_cost", SecondsSince(start));
    }
    res.pts.push_back(pt);
    return;
  }
  // GetSubPoint returns a vector by value, so moving points out of it is fine. Each goes under its
  // own category, which may differ from `cat`: a logging script can create metrics.
  for (SubPoint& sub : wrapped->GetSubPoint()) {
    if (!sub.Dropped && sub.Point != nullptr) {
      res.ptsCreated[sub.Category].push_back(std::move(sub.Point));
    }
  }
  if (info) {
    // Set replaces where Add would keep, so a status the point brought along gives way to this
    // run's.
    pt->SetTag("_pl_status", "ok");
    pt->Set("_pl_cost", SecondsSince(start));
  }
  // Released points go under the fed category in ptsCreated, not back into res.pts.
  for (point::PointRef& released : wrapped->CallbackPtWinMove()) {
    if (released != nullptr) res.ptsCreated[cat].push_back(std::move(released));
  }
  // Dropping removes only the fed point; what the script created or released above stays in the
  // result.
  if (!wrapped->Dropped()) res.pts.push_back(pt);
}

}  // namespace

Manager* GetManager() { return Svc().manager.get(); }
void SetManager(std::shared_ptr<Manager> m) { Svc().manager = std::move(m); }
OffloadWorker* GetOffload() { return Svc().offload.get(); }
void SetOffload(std::shared_ptr<OffloadWorker> w) { Svc().offload = std::move(w); }
bool RunInfoEnabled() { return Svc().run_info.load(std::memory_order_relaxed); }
void SetRunInfo(bool on) { Svc().run_info.store(on, std::memory_order_relaxed); }

const std::map<std::string, std::string>& DefaultIPdbFiles() {
  static const auto* files = new std::map<std::string, std::string>{{"iploc_file", "iploc.bin"},
                                                                    {"isp_file", "ip2isp.txt"}};
  return *files;
}

void ResetScriptServices() {
  Svc().manager.reset();
  Svc().offload.reset();
  SetRunInfo(false);
}

// On an exception the partial result is lost and the caller gets only the error, but points
// handled earlier in the call may already have been changed in place.
absl::StatusOr<ScriptResult> RunPl(point::Category cat, const std::vector<point::PointRef>& pts,
                                   const LogOption* opt) {
  try {
    Manager* m = GetManager();
    if (m == nullptr) return absl::FailedPreconditionError("script manager not ready");
    ScriptResult res;
    if (m->ScriptCount(cat) < 1) {
      res.pts = pts;
      return res;
    }
    OffloadWorker* offload = GetOffload();
    res.pts.reserve(pts.size());
    for (const point::PointRef& pt : pts) {
      std::shared_ptr<const PlScript> script = SearchScript(m, cat, pt, opt);
      if (script == nullptr) {
        res.pts.push_back(pt);
        continue;
      }
      // Without a worker a "remote" script falls through and runs here, as does one for any
      // category but logging.
      if (cat == point::Category::kLogging && offload != nullptr && script->NS() == "remote") {
        res.ptsOffload.push_back(pt);
        continue;
      }
      RunOne(m, cat, *script, pt, opt, res);
    }
    return res;
  } catch (const std::exception& e) {
    return absl::InternalError(absl::StrCat("run pl: ", e.what()));
  } catch (...) {
    return absl::InternalError("run pl: unknown exception");
  }
}

OffloadWorker::OffloadWorker(size_t capacity, std::chrono::nanoseconds send_timeout)
    : queue_(Queue{capacity == 0 ? 1 : capacity, {}}), send_timeout_(send_timeout) {}

// The category is checked before the queue, so a wrong category is reported even by a worker that
// has no queue. Capacity counts batches, not points: one Send takes one slot whatever its size.
absl::Status OffloadWorker::Send(point::Category cat, std::vector<point::PointRef> pts) {
  if (cat != point::Category::kLogging) return absl::InvalidArgumentError("unsupported category");
  std::unique_lock lock(mu_);
  if (!queue_) return absl::FailedPreconditionError("logging data chan not ready");
  const bool room = base::Exit().WaitUntil(lock, cv_, base::Sem::DeadlineAfter(send_timeout_),
                                           [&] { return queue_->items.size() < queue_->capacity; });
  // The wait ends without room on a timeout as well as on process exit; IsClosed only chooses the
  // message. The batch is not queued in either case.
  if (!room) {
    return absl::DeadlineExceededError(base::Exit().IsClosed()
                                           ? "logging data chan closed: agent exiting"
                                           : "logging data chan full");
  }
  queue_->items.push_back(std::move(pts));
  // Senders and receivers wait on the same condition variable, so notify_one could wake another
  // sender and leave the receiver asleep.
  cv_.notify_all();
  return absl::OkStatus();
}

// Hands out batches whole, oldest first. An empty result can mean no queue, a timeout or process
// exit, and the caller cannot tell which.
std::optional<std::vector<point::PointRef>> OffloadWorker::Recv(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mu_);
  if (!queue_) return std::nullopt;
  if (!base::Exit().WaitUntil(lock, cv_, base::Sem::DeadlineAfter(timeout),
                              [&] { return !queue_->items.empty(); })) {
    return std::nullopt;
  }
  std::vector<point::PointRef> out = std::move(queue_->items.front());
  queue_->items.pop_front();
  // A slot is free now, so senders waiting for room must be woken.
  cv_.notify_all();
  return out;
}

size_t OffloadWorker::Len() const {
  std::lock_guard lock(mu_);
  return queue_ ? queue_->items.size() : 0;
}

const OffloadMetricVecs& OffloadMetrics() {
  static const OffloadMetricVecs* m = [] {
    const std::vector<std::string> labels = {"category", "exporter", "remote"};
    auto opts = [&](std::string name, std::string help) {
      return metrics::Opts{.Namespace = "quorvel",
                           .Subsystem = "pipeline",
                           .Name = std::move(name),
                           .Help = std::move(help),
                           .Labels = labels};
    };
    auto* v = new OffloadMetricVecs{
        metrics::NewCounterVec(
            opts("offload_point_total", "Pipeline offload processed total points")),
        metrics::NewCounterVec(
            opts("offload_error_point_total", "Pipeline offload processed total error points")),
        metrics::NewSummaryVec(opts("offload_cost_seconds", "Pipeline offload total cost")),
    };
    metrics::MustRegister({v->point_total});
    metrics::MustRegister({v->error_point_total});
    metrics::MustRegister({v->cost_seconds});
    return v;
  }();
  return *m;
}

void RegisterScriptStats(
    const std::function<std::vector<metrics::Collector*>(const RecStatsOpts&)>& new_rec_stats) {
  static std::once_flag once;
  // Concurrent callers wait until the first has finished. If the maker throws, the flag stays
  // unset and a later call tries again.
  std::call_once(once, [&] {
    for (metrics::Collector* c : new_rec_stats(RecStatsOpts{
             .Namespace = "quorvel", .Subsystem = "pipeline", .Labels = {}, .Size = 128})) {
      metrics::MustRegister({c});
    }
  });
}

}  // namespace qv::feed
