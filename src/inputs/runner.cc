/*
 * Starts configured inputs and decides after each crash whether they run again. RunInputs walks
 * the table and hands the chosen instances to RunInput, which does the preparation steps and then
 * takes one of two paths: a TickedRun given to the group's scheduler, or a spawned task that loops
 * in ProtectRunningInput. Both paths meet in CountCrash, which updates the metrics and the
 * registry and tells them when to give up. The tasks keep a plain reference to the Runner, so it
 * must outlive them.
 */
#include "inputs/runner.h"

#include <random>
#include <utility>
#include <vector>

#include "absl/strings/str_join.h"
#include "absl/time/clock.h"
#include "base/go_quote.h"
#include "base/install_paths.h"
#include "base/rtpanic.h"
#include "base/usage_trace.h"
#include "metrics/registry.h"
#include "metrics/runtime.h"

namespace qv::inputs {
namespace {

struct RunnerMetrics {
  metrics::GaugeVec* instances;
  metrics::CounterVec* crashes;
};

// Builds and registers the metrics on the first call. The static is initialised once even when
// threads race, so several runners share one registration.
const RunnerMetrics& M() {
  static const RunnerMetrics m = [] {
    RunnerMetrics r{
        metrics::NewGaugeVec({.Namespace = "quorvel", .Subsystem = "inputs", .Name = "instance",
                              .Help = "Input instance count", .Labels = {"input"}}),
        metrics::NewCounterVec({.Namespace = "quorvel", .Subsystem = "inputs",
                                .Name = "crash_total", .Help = "Input crash count",
                                .Labels = {"input"}})};
    metrics::MustRegister({r.instances, r.crashes});
    return r;
  }();
  return m;
}

// The upper bound is inclusive, hence the -1: the largest delay is 9,999,999,999 ns, just under 10
// s. Each thread has its own generator, so no lock is needed.
std::chrono::nanoseconds RandomStartDelay() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<int64_t> d(0, std::chrono::nanoseconds(std::chrono::seconds(10)).count() - 1);
  return std::chrono::nanoseconds(d(rng));
}

std::string CrashTime() {
  return absl::FormatTime("%Y-%m-%d %H:%M:%E*S %z %Z", absl::Now(), absl::LocalTimeZone());
}

}  // namespace

// A ticked input's run on the scheduler, with Run's start delay, logs and
// crash rules.
class Runner::TickedRun : public taskgroup::Periodic {
 public:
  TickedRun(Runner& runner, std::string name, InputInfo info, TickedInput& ticked)
      : r_(runner), name_(std::move(name)), info_(std::move(info)), ticked_(ticked) {}

  // Does one tick and returns the time the next is due, or nullopt to end the run.
  std::optional<taskgroup::SteadyTime> Step() override {
    if (r_.exit_.IsClosed()) {
      Stopped();
      return std::nullopt;
    }
    if (!started_) {
      started_ = true;
      r_.log_->Infof("starting input %s ...", name_);
    }
    const taskgroup::SteadyTime tick = Clock::now();
    std::string trace, err;
    bool crashed = false;
    auto on_crash = [&](std::string_view t, std::string_view e) {
      crashed = true;
      trace = t;
      err = e;
    };
    // Zero marks a run that has not begun, which is why the value from StartTicks is raised to at
    // least 1 ns: a returned 0 would look like a fresh start on the next step.
    const bool first = interval_ == std::chrono::nanoseconds::zero();
    if (first) {
      base::Recover([&] { interval_ = std::max(ticked_.StartTicks(), std::chrono::nanoseconds(1)); },
                    on_crash, nullptr);
      next_ = tick + interval_;
    } else {
      // Due times advance from the previous due time, not from now, so small delays do not add up.
      // With a 10 s interval, a step due at 100 s that runs at 103 s gives 110 s; if it runs at
      // 125 s, 110 s has passed and the next is 135 s, so missed ticks are dropped.
      next_ += interval_;
      if (next_ < tick) next_ = tick + interval_;
    }
    // Skipped when StartTicks has just crashed, so one step counts at most one crash.
    if (!crashed) base::Recover([&] { ticked_.Tick(first); }, on_crash, nullptr);
    if (!crashed) return next_;
    interval_ = std::chrono::nanoseconds::zero();  // runs again from the start, at once
    if (!r_.CountCrash(name_, trace, err, crash_times_)) return Clock::now();
    // Giving up after the last crash does not call EndTicks; only Stopped does.
    r_.log_->Infof("input %s exited, this maybe a input that only register a HTTP handle", name_);
    return std::nullopt;
  }

  // An input stopped during its start delay sees neither StartTicks nor EndTicks, because started_
  // is set by the first step.
  void Stopped() override {
    if (!started_) {
      r_.log_->Infof("start input %s interrupted", name_);
      return;
    }
    ticked_.EndTicks();
    r_.log_->Infof("input %s exited, this maybe a input that only register a HTTP handle", name_);
  }

 private:
  using Clock = std::chrono::steady_clock;

  Runner& r_;
  const std::string name_;
  const InputInfo info_;  // holds the input
  TickedInput& ticked_;
  bool started_ = false;
  std::chrono::nanoseconds interval_{0};  // zero: not started
  taskgroup::SteadyTime next_;
  // Not cleared by good ticks, so the crash limit covers the whole life of the run.
  std::vector<std::string> crash_times_;
};

// The class declares opts_ before exit_, and that order matters because exit_ is bound from
// opts_.exit. Empty options get their defaults here, so later code calls them without a check.
Runner::Runner(Registry& registry, RunnerOptions opts)
    : registry_(registry),
      opts_(std::move(opts)),
      exit_(opts_.exit != nullptr ? *opts_.exit : base::Exit()),
      log_(base::SLogger("inputs")) {
  if (!opts_.start_delay) opts_.start_delay = RandomStartDelay;
  if (!opts_.new_group) opts_.new_group = [] { return taskgroup::G("inputs"); };
  if (!opts_.container_mode) opts_.container_mode = [] { return base::Switches().DockerMode; };
  if (!opts_.envs) opts_.envs = [] { return GetEnvs(); };
  M();
}

absl::Status Runner::RunInputs(const InputsTable& table) {
  base::ClearInputNames();
  base::UsageTraceBatch trace;
  for (const auto& [name, list] : table) {
    size_t n = list.size();
    // The size test comes first, so list[0] is not read from an empty list. A name with an empty
    // list still sets its gauge, to 0.
    if (n > 1 && As<SingletonInput>(list[0].Input.get()) != nullptr) n = 1;
    M().instances->WithLabelValues({name})->Set(static_cast<double>(n));
    trace.push_back(base::WithInputNames({name}));
    for (size_t i = 0; i < n; ++i) RunInput(name, &list[i]);
  }
  base::UpdateTraceOptions(std::move(trace));
  return absl::OkStatus();
}

void Runner::RunInput(const std::string& name, const InputInfo* info) {
  if (info == nullptr) {
    log_->Warnf("run input failed: nil input");
    return;
  }
  taskgroup::Group* group = opts_.new_group();
  Input* input = info->Input.get();
  if (input == nullptr) {
    log_->Debugf("skip non-quorvel-input %s", name);
    return;
  }
  if (auto* r = As<ReadEnvInput>(input); r != nullptr && opts_.container_mode()) {
    r->ReadEnv(opts_.envs());
  }
  if (auto* h = As<HTTPInput>(input)) h->RegHTTPHandler();
  if (auto* p = As<PipelineInput>(input)) p->RunPipeline();

  // The delay becomes the first due time, so no thread has to wait it out. Passing StopSignal lets
  // the input's own termination end its schedule.
  if (auto* t = As<TickedInput>(input)) {
    group->Schedule(std::make_shared<TickedRun>(*this, name, *info, *t),
                    std::chrono::steady_clock::now() + opts_.start_delay(), &t->StopSignal());
    return;
  }
  // The task copies the InputInfo, since the caller's pointer need not live as long as the run.
  group->Spawn([this, name, instance = *info](std::stop_token) {
    if (exit_.WaitFor(opts_.start_delay())) {
      log_->Infof("start input %s interrupted", name);
      return absl::OkStatus();
    }
    log_->Infof("starting input %s ...", name);
    ProtectRunningInput(name, instance);
    log_->Infof("input %s exited, this maybe a input that only register a HTTP handle", name);
    return absl::OkStatus();
  });
}

// Loops until Run returns without a crash, the exit closes or CountCrash reports the limit. The
// exit test at the top keeps an input that crashes during shutdown from being started again.
void Runner::ProtectRunningInput(const std::string& name, const InputInfo& info) {
  std::vector<std::string> crash_times;
  for (;;) {
    if (exit_.IsClosed()) return;
    bool crashed = false;
    std::string trace;
    std::string err;
    base::Recover([&] { info.Input->Run(); },
                  [&](std::string_view t, std::string_view e) {
                    crashed = true;
                    trace = t;
                    err = e;
                  },
                  nullptr);
    if (!crashed || CountCrash(name, trace, err, crash_times)) return;
  }
}

bool Runner::CountCrash(const std::string& name, const std::string& trace, const std::string& err,
                        std::vector<std::string>& crash_times) {
  const std::string source = "crash_" + name;
  log_->Warnf("input %s panic err: %s", name, err);
  log_->Warnf("input %s panic trace:\n%s", name, trace);
  M().crashes->WithLabelValues({name})->Inc();
  crash_times.push_back(CrashTime());
  registry_.AddPanic(name);
  metrics::FeedLastError(source, trace);
  // Crashes one to five return false and the caller runs the input again; the sixth falls through,
  // already counted, to write the stop record.
  if (static_cast<int>(crash_times.size()) < kMaxCrash) return false;
  log_->Warnf("input %s crash %d times(at %s), exit now.", name, crash_times.size(),
              base::Quote(absl::StrJoin(crash_times, "\n")));
  metrics::FeedLastError(
      source, absl::StrFormat("input '%s' has exceeded the max crash times %d and it will be "
                              "stopped.",
                              name, kMaxCrash));
  return true;
}

Runner& DefaultRunner() {
  // Created once and never deleted, so tasks still holding a reference stay valid while the
  // process shuts down.
  static Runner* r = new Runner(DefaultRegistry());
  return *r;
}

}  // namespace qv::inputs
