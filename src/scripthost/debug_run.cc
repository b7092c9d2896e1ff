/*
 * Compiles a set of scripts and keeps one, runs it on sample points under stop signals, and
 * renders the outcomes as JSON, or else times it on a single point. RunDebugScript wraps each
 * point, hands the wrapper to the script and copies what the run left into plain PlRetPoint
 * values, which is all the JSON writers read. The overload taking a timeout only builds a signal
 * factory and calls the one taking a factory. Runs draw on one shared budget of points in order,
 * so what an early run creates shrinks the room of the later ones.
 */
#include "scripthost/debug_run.h"

#include <algorithm>
#include <cmath>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/install_paths.h"
#include "base/json_writer.h"
#include "base/sem.h"
#include "base/strview.h"
#include "point/json_point.h"
#include "scripthost/pt.h"

namespace qv::scripthost {

PlRetPoint RetPoint(const PlInputPt& pt) {
  PlRetPoint out;
  out.dropped = pt.Dropped();
  out.name = pt.GetPtName();
  out.tags = pt.Tags();
  out.fields = pt.Fields();
  const absl::Time t = pt.PtTime();
  out.time = absl::ToUnixSeconds(t);
  // FromUnixSeconds takes the whole seconds off again, so the rest lies between 0 and 999999999:
  // 1500000000 ns becomes time 1 and time_ns 500000000.
  out.time_ns = absl::ToInt64Nanoseconds(t - absl::FromUnixSeconds(out.time));
  return out;
}

std::shared_ptr<const script::PlError> AsPlError(std::string_view text, std::string_view file) {
  return std::make_shared<script::PlError>(
      std::string(text), std::vector<script::Position>{{std::string(file), 1, 1, 0}});
}

void WritePlRetPoint(base::JsonWriter& w, const PlRetPoint& p) {
  w.BeginObject();
  w.Key("dropped").Bool(p.dropped);
  w.Key("name").String(p.name);
  w.Key("tags").SortedObject(p.tags,
                             [](base::JsonWriter& w, const std::string& v) { w.String(v); });
  w.Key("fields").SortedObject(p.fields, [](base::JsonWriter& w, const point::PlainValue& v) {
    point::WritePlainValue(w, v);
  });
  w.Key("time").Int(p.time);
  w.Key("time_ns").Int(p.time_ns);
  w.EndObject();
}

// All three keys are written for every result, with null for a member that is not set, so readers
// can rely on a fixed shape.
void WritePipelineResult(base::JsonWriter& w, const PipelineResult& r) {
  w.BeginObject();
  w.Key("point");
  if (r.point) {
    WritePlRetPoint(w, *r.point);
  } else {
    w.Null();
  }
  w.Key("create_point");
  if (r.create_point) {
    w.BeginArray();
    for (const PlRetPoint& p : *r.create_point) WritePlRetPoint(w, p);
    w.EndArray();
  } else {
    w.Null();
  }
  w.Key("run_error");
  if (r.run_error) {
    // ToJson already gives JSON text, so it goes in raw; String would quote it a second time.
    w.Raw(r.run_error->ToJson());
  } else {
    w.Null();
  }
  w.EndObject();
}

absl::StatusOr<std::string> PipelineResultsJSON(const std::vector<PipelineResult>& results) {
  if (results.empty()) return std::string("null");
  base::JsonWriter w;
  w.BeginArray();
  for (const PipelineResult& r : results) WritePipelineResult(w, r);
  w.EndArray();
  return w.Finish();
}

DebugScript CompileDebugScript(point::Category category,
                               const std::map<std::string, std::string>& texts,
                               std::string_view script_name, std::shared_ptr<AggBuckets> buckets) {
  std::vector<ScriptOption> opts = {WithCat(category), WithCache(), WithPtWindow()};
  if (buckets != nullptr) opts.push_back(WithAggBkt(std::move(buckets)));
  Scripts compiled = NewScripts(texts, opts);
  const std::string file = std::string(script_name) + ".p";
  DebugScript out;
  // Only the chosen file's error is looked up, so a sibling that fails to compile does not fail
  // the debug run by itself.
  if (auto e = compiled.errors.find(file); e != compiled.errors.end()) {
    out.error = e->second.pl != nullptr ? e->second.pl : AsPlError(e->second.Error(), file);
  } else if (auto s = compiled.scripts.find(file); s != compiled.scripts.end()) {
    out.script = s->second;
  }
  // The scripts not chosen are dropped here: their stores stop with them.
  for (const auto& [name, s] : compiled.scripts) {
    // Compares by identity. When nothing was chosen out.script is null, so each compiled script is
    // cleaned up.
    if (s != out.script) s->Cleanup();
  }
  return out;
}

namespace {

// A run's own signal, and more created points than the room left.
class CreatedPointsBound final : public script::Signal {
 public:
  // Keeps a reference to the point, so the point must outlive the signal; RunDebugScript declares
  // it first in the loop body for that. A null own signal leaves only the bound on points.
  CreatedPointsBound(std::unique_ptr<script::Signal> own, const PlInputPt& pt, size_t room)
      : own_(std::move(own)), pt_(pt), room_(room) {}
  bool ExitSignal() override {
    // The comparison is strict: with room for 2, the second created point still passes and the
    // third one stops the run.
    return pt_.GetSubPoint().size() > room_ || (own_ != nullptr && own_->ExitSignal());
  }

 private:
  std::unique_ptr<script::Signal> own_;
  const PlInputPt& pt_;
  size_t room_;
};

// A benchmark run's stop: its own limit, the benchmark's deadline, the exit.
class BenchSignal final : public script::Signal {
 public:
  // The earlier time wins, so with an infinite deadline a single run still ends after
  // kDebugRunTimeout.
  explicit BenchSignal(absl::Time deadline)
      : deadline_(std::min(deadline, absl::Now() + kDebugRunTimeout)) {}
  bool ExitSignal() override { return absl::Now() >= deadline_ || base::Exit().IsClosed(); }

 private:
  absl::Time deadline_;
};

}  // namespace

size_t ResultPoints(const std::vector<PipelineResult>& results) {
  // Each result stands for one sample, failed or not: three results, one of them with two created
  // points, count as 5.
  size_t n = results.size();
  for (const PipelineResult& r : results) n += r.create_point ? r.create_point->size() : 0;
  return n;
}

SignalFactory TimeLimit(absl::Duration timeout) {
  // The clock starts when the factory is called, not when it is made, because plTestSignal takes
  // its start time on construction. Each point thus gets the full timeout.
  return [timeout]() -> std::unique_ptr<script::Signal> {
    return std::make_unique<plTestSignal>(timeout);
  };
}

std::vector<PipelineResult> RunDebugScript(const PlScript& script, point::Category category,
                                           const std::vector<point::PointRef>& points,
                                           std::string_view script_file, absl::Duration timeout) {
  return RunDebugScript(script, category, points, script_file, TimeLimit(timeout));
}

std::vector<PipelineResult> RunDebugScript(const PlScript& script, point::Category category,
                                           const std::vector<point::PointRef>& points,
                                           std::string_view script_file,
                                           const SignalFactory& new_signal, size_t max_points) {
  std::vector<PipelineResult> results;
  results.reserve(points.size());
  // The samples use up the budget before any run starts.
  size_t held = points.size();
  for (const point::PointRef& p : points) {
    std::shared_ptr<Pt> pt = PtWrap(category, p);
    // With max_points 10 and 3 samples the first run has room for 7; if it creates 4, the next has
    // room for 3. The test against held keeps the unsigned subtraction from wrapping once the
    // budget is spent.
    CreatedPointsBound signal(new_signal(), *pt, max_points > held ? max_points - held : 0);
    std::unique_ptr<script::PlError> pl_err;
    PipelineResult r;
    const absl::Status s = script.Run(pt.get(), &signal, nullptr, &pl_err);
    held += pt->GetSubPoint().size();
    if (!s.ok()) {
      r.run_error = pl_err != nullptr ? std::shared_ptr<const script::PlError>(std::move(pl_err))
                                      : AsPlError(base::ToStd(s.message()), script_file);
    } else {
      r.point = RetPoint(*pt);
      // Left unset when the run created nothing, so the JSON shows null and not an empty array.
      if (!pt->GetSubPoint().empty()) {
        r.create_point.emplace();
        for (const auto& sub : pt->GetSubPoint()) r.create_point->push_back(RetPoint(*sub));
      }
    }
    results.push_back(std::move(r));
  }
  return results;
}

std::string BenchResultText(int64_t count, double ns_per_op) {
  std::string out = absl::StrFormat("%8d", count);
  if (ns_per_op == 0) return out;
  struct Layout {
    double at_least;
    int width, decimals;
  };
  // The limits sit where rounding would add a digit, which keeps four significant digits: 999.95
  // prints as 1000, not 1000.0. Widths grow with the decimals so that the decimal points line up.
  // The last limit, -1, takes whatever is smaller.
  static constexpr Layout kLayouts[] = {
      {999.95, 10, 0},   {99.995, 12, 1},    {9.9995, 13, 2},     {0.99995, 14, 3},
      {0.099995, 15, 4}, {0.0099995, 16, 5}, {0.00099995, 17, 6}, {-1, 18, 7},
  };
  const double y = std::fabs(ns_per_op);
  for (const Layout& l : kLayouts) {
    if (y >= l.at_least) {
      absl::StrAppendFormat(&out, "\t%*.*f ns/op", l.width, l.decimals, ns_per_op);
      break;
    }
  }
  return out;
}

std::string benchPipeline(const PlScript& script, point::Category category,
                          const point::PointRef& pt, absl::Time deadline) {
  constexpr int64_t kMaxCount = 1000000000;
  auto over = [&] { return absl::Now() >= deadline || base::Exit().IsClosed(); };
  auto batch = [&](int64_t n) {
    const absl::Time start = absl::Now();
    // The stop is tested before each run, so a batch can end early once the deadline passes.
    for (int64_t i = 0; i < n && !over(); ++i) {
      std::shared_ptr<Pt> wrapped = PtWrap(category, pt);
      BenchSignal signal(deadline);
      (void)script.Run(wrapped.get(), &signal);
    }
    return absl::ToInt64Nanoseconds(absl::Now() - start);
  };
  int64_t n = 1;
  int64_t took = batch(n);
  while (took < absl::ToInt64Nanoseconds(absl::Seconds(1)) && n < kMaxCount && !over()) {
    const int64_t last = n;
    // At least 1, since the division below would fail on a batch too short for the clock to
    // measure.
    const int64_t prev_ns = std::max<int64_t>(took, 1);
    // Aims at one second from the last batch's speed, plus a fifth, within 100 times the last
    // count. At 20000 ns per run: 1 run asks for 60000 but is capped at 100, then 10000, then
    // 60000, which takes 1.2 s and ends the loop. The product stays below 10^18 because last is
    // under kMaxCount, so it fits in 64 bits.
    n = absl::ToInt64Nanoseconds(absl::Seconds(1)) * last / prev_ns;
    n += n / 5;
    n = std::min(n, 100 * last);
    // Growth by at least one keeps the loop moving when the estimate is no larger than the last
    // count.
    n = std::max(n, last + 1);
    n = std::min(n, kMaxCount);
    took = batch(n);
  }
  return BenchResultText(n, static_cast<double>(took) / static_cast<double>(n));
}

}  // namespace qv::scripthost
