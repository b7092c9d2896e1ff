#pragma once
// For tests: a recording output, a scripted aggregator, a fake script host,
// point makers, and the log lines written since a moment (the root logger
// writes into a temporary file, as the gateway's tests set it up).

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/test_temp_dir.h"
#include "feed/feed.h"
#include "feed/io.h"
#include "feed/script_step.h"
#include "gateway/log_capture_test_env.h"
#include "metrics/runtime.h"
#include "point/point.h"

namespace qv::feed::fake {

using gateway::LogFilePath;
using gateway::LogText;

// The root logger is set before any test runs, so every logger the feed
// takes writes into the file.
inline const bool kLogReady = (LogFilePath(), true);

// The log written since it was made.
class LogSince {
 public:
  LogSince() : offset_(LogText().size()) {}
  std::string Text() const { return LogText().substr(offset_); }
  bool Has(const std::string& s) const { return Text().find(s) != std::string::npos; }

 private:
  size_t offset_;
};

inline point::PointRef Pt(std::string name, point::KVs kvs,
                          int64_t ns = 1'700'000'000'000'000'000) {
  point::PointRef p = point::NewPoint(std::move(name), std::move(kvs));
  p->SetUnixNano(ns);  // any time, negative ones included
  return p;
}

inline std::vector<std::string> Names(const std::vector<point::PointRef>& pts) {
  std::vector<std::string> out;
  for (const auto& p : pts) out.push_back(p ? p->Name() : "<null>");
  return out;
}

// What one Write received.
struct Written {
  std::string input;
  point::Category cat;
  std::vector<point::PointRef> pts;
  bool sync;
  bool no_global_tags;
};

class RecordingOutput : public FeederOutputer {
 public:
  base::Chan<FeedDataPtr>* Reader(point::Category) override { return nullptr; }
  absl::Status Write(FeedDataPtr fd) override {
    std::lock_guard lock(mu);
    writes.push_back({fd->input, fd->cat, fd->pts, fd->syncSend, fd->noGlobalTags});
    if (fail_input.empty() || fail_input == fd->input) return fail;
    return absl::OkStatus();
  }
  void WriteLastError(const std::string& err, const std::vector<LastErrorOption>& opts) override {
    std::lock_guard lock(mu);
    last_errors.push_back(err);
    metrics::LastError info = metrics::NewLastError();
    for (const LastErrorOption& o : opts) o(&info);
    last_error_infos.push_back(std::move(info));
  }

  std::mutex mu;
  std::vector<Written> writes;
  std::vector<std::string> last_errors;
  std::vector<metrics::LastError> last_error_infos;  // the options applied
  absl::Status fail;       // returned by Write
  std::string fail_input;  // only for records of this source ("" = all)
};

class FakeAggregator : public Aggregator {
 public:
  absl::StatusOr<ProcessResult> Process(point::Category cat, std::string_view,
                                        const std::vector<point::PointRef>& pts) override {
    return fn(cat, pts);
  }
  std::function<absl::StatusOr<ProcessResult>(point::Category, const std::vector<point::PointRef>&)>
      fn;
};

// A script is a function over the point; it may drop it, append sub-points,
// fail or throw.
struct FakeRun {
  bool drop = false;
  std::vector<SubPoint> subs;
  std::vector<point::PointRef> released;
  absl::Status error;
  bool throws = false;
};

class FakeScriptPt : public ScriptPt {
 public:
  explicit FakeScriptPt(point::PointRef pt) : pt(std::move(pt)) {}
  bool Dropped() const override { return run.drop; }
  std::vector<SubPoint> GetSubPoint() const override { return run.subs; }
  std::vector<point::PointRef> CallbackPtWinMove() override {
    ++window_moves;
    return run.released;
  }
  point::PointRef pt;
  FakeRun run;
  int window_moves = 0;
};

class FakeScript : public PlScript {
 public:
  FakeScript(std::string name, std::string ns, std::function<FakeRun(point::Point&)> fn)
      : name_(std::move(name)), ns_(std::move(ns)), fn_(std::move(fn)) {}
  std::string Name() const override { return name_; }
  std::string NS() const override { return ns_; }
  absl::Status Run(ScriptPt& p, const LogOption*) const override {
    auto& fp = static_cast<FakeScriptPt&>(p);
    fp.run = fn_(*fp.pt);
    if (fp.run.throws) throw std::runtime_error("boom");
    return fp.run.error;
  }

 private:
  std::string name_, ns_;
  std::function<FakeRun(point::Point&)> fn_;
};

// Scripts by category; a point's script name is its measurement name, or
// the call's script map entry for the point's "source" tag.
class FakeManager : public Manager {
 public:
  int ScriptCount(point::Category cat) const override {
    auto it = scripts.find(cat);
    return it == scripts.end() ? 0 : static_cast<int>(it->second.size());
  }
  std::optional<std::string> ScriptName(
      point::Category, const point::Point& pt,
      const std::map<std::string, std::string>* script_map) const override {
    if (script_map != nullptr) {
      auto it = script_map->find(pt.GetTag("source"));
      if (it != script_map->end()) return it->second;
    }
    return pt.Name();
  }
  std::shared_ptr<const PlScript> QueryScript(point::Category cat,
                                              const std::string& name) const override {
    auto c = scripts.find(cat);
    if (c == scripts.end()) return nullptr;
    auto s = c->second.find(name);
    return s == c->second.end() ? nullptr : s->second;
  }
  std::unique_ptr<ScriptPt> PtWrap(point::Category, const point::PointRef& pt) override {
    return std::make_unique<FakeScriptPt>(pt);
  }

  void Add(point::Category cat, std::string name, std::string ns,
           std::function<FakeRun(point::Point&)> fn) {
    scripts[cat][name] = std::make_shared<FakeScript>(name, std::move(ns), std::move(fn));
  }
  std::map<point::Category, std::map<std::string, std::shared_ptr<const PlScript>>> scripts;
};

// The script host's statistics maker: the first of the five vectors, with
// one series, is enough to see the feed's registration.
inline std::vector<metrics::Collector*> FakeRecStats(const RecStatsOpts& o) {
  auto* pts = metrics::NewCounterVec({.Namespace = o.Namespace,
                                      .Subsystem = o.Subsystem,
                                      .Name = "point_total",
                                      .Help = "Pipeline processed total points",
                                      .Labels = {"category", "name", "namespace"}});
  pts->WithLabelValues({"logging", "nginx.p", "default"})->Inc();
  return {pts};
}

}  // namespace qv::feed::fake
