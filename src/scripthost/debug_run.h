#pragma once
// Debug runs: try a category's scripts on sample points without feeding
// anything. CompileDebugScript compiles the texts together and hands back the
// chosen one or its error; RunDebugScript runs it on each point in order, each
// run under a fresh time-limit signal, and gives one result per point. A run
// that outlives its limit ends at its next statement as if it had finished,
// and its result holds the point as far as the run got.
//
// Results render as {"point","create_point","run_error"}; a point as
// {"dropped","name","tags","fields","time","time_ns"} (Unix seconds and the
// nanoseconds within that second).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "point/category.h"
#include "point/plain_value.h"
#include "point/point.h"
#include "script/errchain.h"
#include "script/task.h"
#include "scripthost/aggbuckets.h"
#include "scripthost/input.h"
#include "scripthost/plscript.h"

namespace qv::base {
class JsonWriter;
}

namespace qv::scripthost {

inline constexpr absl::Duration kDebugRunTimeout = absl::Seconds(15);

// Answers true once `timeout` has passed since `start`.
class plTestSignal final : public script::Signal {
 public:
  explicit plTestSignal(absl::Duration timeout = kDebugRunTimeout, absl::Time start = absl::Now())
      : start_(start), timeout_(timeout) {}
  bool ExitSignal() override { return absl::Now() - start_ >= timeout_; }

 private:
  absl::Time start_;
  absl::Duration timeout_;
};

struct PlRetPoint {
  bool dropped = false;
  std::string name;
  std::map<std::string, std::string> tags;
  point::PlainMap fields;
  int64_t time = 0;
  int64_t time_ns = 0;
};

struct PipelineResult {
  std::optional<PlRetPoint> point;
  std::optional<std::vector<PlRetPoint>> create_point;
  std::shared_ptr<const script::PlError> run_error;
};

// The point as a script point leaves it after a run.
PlRetPoint RetPoint(const PlInputPt& pt);

// A plain error as a script error at file:1:1, offset 0.
std::shared_ptr<const script::PlError> AsPlError(std::string_view text, std::string_view file);

void WritePlRetPoint(base::JsonWriter& w, const PlRetPoint& p);
void WritePipelineResult(base::JsonWriter& w, const PipelineResult& r);
// A JSON array of results; "null" for none. Fails on a NaN or infinite field.
absl::StatusOr<std::string> PipelineResultsJSON(const std::vector<PipelineResult>& results);

struct DebugScript {
  std::shared_ptr<PlScript> script;              // set on success
  std::shared_ptr<const script::PlError> error;  // the chosen script's compile error
};

// Compiles `texts` (names with the ".p" suffix) for the category with a
// script cache, a point window and the given buckets (none: null), and picks
// "<script_name>.p". Neither field set: the compiler knows no such script.
// The caller calls Cleanup() on the script when done (a final bucket flush).
DebugScript CompileDebugScript(point::Category category,
                               const std::map<std::string, std::string>& texts,
                               std::string_view script_name,
                               std::shared_ptr<AggBuckets> buckets = nullptr);

// One result per point, in order. A failed run gives a result with only its
// run_error (a plain error placed at script_file:1:1); the other points still
// run. The points are edited in place.
std::vector<PipelineResult> RunDebugScript(const PlScript& script, point::Category category,
                                           const std::vector<point::PointRef>& points,
                                           std::string_view script_file,
                                           absl::Duration timeout = kDebugRunTimeout);

// The same with each point's stop signal made by `new_signal`, and a bound
// on the points: the samples and the points their runs create together. A
// run stops at its next statement once its created points pass what the
// bound leaves, so the results hold at most max_points + 1 points.
using SignalFactory = std::function<std::unique_ptr<script::Signal>()>;
SignalFactory TimeLimit(absl::Duration timeout);
std::vector<PipelineResult> RunDebugScript(const PlScript& script, point::Category category,
                                           const std::vector<point::PointRef>& points,
                                           std::string_view script_file,
                                           const SignalFactory& new_signal,
                                           size_t max_points = SIZE_MAX);
// The samples and the points created, as RunDebugScript's bound counts them.
size_t ResultPoints(const std::vector<PipelineResult>& results);

// Runs the script on the point in batches until a batch lasts a second, and
// gives "<count>\t<mean> ns/op" in the testing package's layout. Each run
// and the whole stop at `deadline`, or at the agent's exit; the caller tells
// by the clock.
std::string benchPipeline(const PlScript& script, point::Category category,
                          const point::PointRef& pt, absl::Time deadline = absl::InfiniteFuture());
// The layout alone: the count in eight columns, then the mean (left out at 0).
std::string BenchResultText(int64_t count, double ns_per_op);

}  // namespace qv::scripthost
