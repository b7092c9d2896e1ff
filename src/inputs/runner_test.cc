/*
 * Checks the runner with fake inputs that count their calls. The fixture owns the exit signal, the
 * scheduler, the groups and a log capture, and MakeRunner wires them into a Runner in place of the
 * process-wide defaults. A test starts inputs, waits for their tasks with WaitAll and then
 * compares call counts, metrics and log lines; ticked inputs that keep going are watched with
 * Eventually and stopped through the exit. Metrics outlive a single test, so the tests use
 * different input names.
 */
#include "inputs/runner.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "base/test_log_capture.h"
#include "inputs/testing_inputs.h"
#include "metrics/runtime.h"
#include "metrics/test_gather.h"

namespace qv::inputs {
namespace {

using testing::FakeFullInput;
using testing::FakeInput;
using testing::FakeSingleton;
using testing::FakeTickedInput;

class RunnerTest : public ::testing::Test {
 protected:
  Runner MakeRunner(std::chrono::nanoseconds delay, bool container = false) {
    RunnerOptions o;
    o.start_delay = [delay] { return delay; };
    // Keeps each new group in groups_, which is how WaitAll finds the tasks to wait for.
    o.new_group = [this] {
      groups_.push_back(taskgroup::NewGroup({.Name = "inputs", .scheduler = &scheduler_}));
      return groups_.back().get();
    };
    o.exit = &exit_;
    o.container_mode = [container] { return container; };
    o.envs = [] { return std::map<std::string, std::string>{{"ENV_X", "1"}}; };
    // No input is started here, because tasks keep the runner's address and that is settled only
    // once the caller holds the runner.
    Runner r(reg_, std::move(o));
    // Captures from debug level up, as the message for an instance without an input is logged with
    // Debugf.
    r.Log().SetSugar(base::CaptureHandle(capture_, base::LogLevel::kDebug, "inputs"));
    return r;
  }
  // Blocks until the tasks of the groups made so far have ended, so a ticked input that does not
  // crash out must be stopped first.
  void WaitAll() {
    for (auto& g : groups_) EXPECT_TRUE(g->Wait().ok());
  }
  // The whole message must match, not just a part of it.
  bool Logged(const std::string& msg) {
    for (const auto& m : capture_->Messages()) {
      if (m == msg) return true;
    }
    return false;
  }

  std::shared_ptr<base::CaptureWriter> capture_ = std::make_shared<base::CaptureWriter>();
  Registry reg_{"/q/conf.d", "/q/quorvel.conf"};
  base::Sem exit_;
  // Members are destroyed in reverse order, so the groups go first, then this scheduler, then the
  // exit it points to. Keep the three in this order.
  taskgroup::Scheduler scheduler_{2, &exit_};
  std::vector<std::unique_ptr<taskgroup::Group>> groups_;
};

// Polls `done` until it holds or a generous deadline passes.
template <typename Pred>
bool Eventually(Pred done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The condition is tested before the deadline, so one that already holds passes without a sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The table lists two instances, but the second must stay untouched and the gauge must show 1, not
// 2.
TEST_F(RunnerTest, SingletonTableStartsOneInstance) {
  auto a = std::make_shared<FakeSingleton>();
  auto b = std::make_shared<FakeSingleton>();
  InputsTable t{{"single_t1", {{"single_t1", a, "", "k"}, {"single_t1", b, "", "k"}}}};
  Runner r = MakeRunner(std::chrono::nanoseconds(0));
  EXPECT_TRUE(r.RunInputs(t).ok());
  WaitAll();
  EXPECT_EQ(a->runs, 1);
  EXPECT_EQ(b->runs, 0);
  EXPECT_EQ(metrics::MetricValue("quorvel_inputs_instance", {"single_t1"}), 1);
}

// With a delay of an hour, WaitAll can return soon only if closing the exit cuts the wait short.
TEST_F(RunnerTest, ExitBeforeTheDelayNeverRuns) {
  auto a = std::make_shared<FakeInput>();
  Runner r = MakeRunner(std::chrono::hours(1));
  InputInfo info{"interrupted_t", a, "", "k"};
  r.RunInput("interrupted_t", &info);
  exit_.Close();
  WaitAll();
  EXPECT_EQ(a->runs, 0);
  EXPECT_TRUE(Logged("start input interrupted_t interrupted"));
}

// Run throws each time, so the run count, the crash counter and the registry's count must all
// reach kMaxCrash.
TEST_F(RunnerTest, CrashingInputRunsSixTimesThenStops) {
  auto a = std::make_shared<FakeInput>();
  a->on_run = [] { throw std::runtime_error("boom"); };
  Runner r = MakeRunner(std::chrono::nanoseconds(0));
  InputInfo info{"crash_t", a, "", "k"};
  r.RunInput("crash_t", &info);
  WaitAll();
  EXPECT_EQ(a->runs, kMaxCrash);
  EXPECT_EQ(metrics::MetricValue("quorvel_inputs_crash_total", {"crash_t"}), kMaxCrash);
  EXPECT_EQ(reg_.PanicCount("crash_t"), kMaxCrash);
  EXPECT_TRUE(Logged("input crash_t panic err: boom"));
  const std::string last = "input 'crash_t' has exceeded the max crash times 6 and it will be stopped.";
  // The stop record is found by its full label set, whose last label is the message itself.
  EXPECT_GT(metrics::LastErrorVec()->WithLabelValues({"not-set", "not-set", "unknown", last})->Value(),
            0);
  EXPECT_TRUE(Logged("input crash_t exited, this maybe a input that only register a HTTP handle"));
}

TEST_F(RunnerTest, InputThatReturnsAtOnceIsNotRestarted) {
  auto a = std::make_shared<FakeInput>();
  Runner r = MakeRunner(std::chrono::nanoseconds(0));
  InputInfo info{"once_t", a, "", "k"};
  r.RunInput("once_t", &info);
  WaitAll();
  EXPECT_EQ(a->runs, 1);
  EXPECT_TRUE(Logged("starting input once_t ..."));
  EXPECT_TRUE(Logged("input once_t exited, this maybe a input that only register a HTTP handle"));
}

// The exit closes before the throw. This is only the first crash, so the limit does not apply, and
// it is the exit test in the runner's loop that prevents a second run.
TEST_F(RunnerTest, CrashAfterExitIsNotRunAgain) {
  auto a = std::make_shared<FakeInput>();
  a->on_run = [this] {
    exit_.Close();
    throw std::runtime_error("late");
  };
  Runner r = MakeRunner(std::chrono::nanoseconds(0));
  InputInfo info{"exit_crash_t", a, "", "k"};
  r.RunInput("exit_crash_t", &info);
  WaitAll();
  EXPECT_EQ(a->runs, 1);
}

TEST_F(RunnerTest, PreparationStepsAndNullInstances) {
  struct Case {
    bool container;
    size_t want_envs;
  };
  // The HTTP and pipeline steps run in both cases, while ReadEnv runs only in container mode. It
  // then receives the single ENV_X entry from MakeRunner, hence the sizes 0 and 1.
  for (const Case c : {Case{false, 0}, Case{true, 1}}) {
    auto a = std::make_shared<FakeFullInput>();
    Runner r = MakeRunner(std::chrono::nanoseconds(0), c.container);
    InputInfo info{"full_t", a, "", "k"};
    r.RunInput("full_t", &info);
    WaitAll();
    EXPECT_EQ(a->http_regs, 1);
    EXPECT_EQ(a->pipelines, 1);
    EXPECT_EQ(a->envs.size(), c.want_envs);
  }
  Runner r = MakeRunner(std::chrono::nanoseconds(0));
  // A null InputInfo gives a warning and a null Input inside one gives a debug message. Neither
  // starts a task, so the log can be read without WaitAll.
  r.RunInput("x", nullptr);
  InputInfo empty{"empty_t", nullptr, "", "k"};
  r.RunInput("empty_t", &empty);
  EXPECT_TRUE(Logged("run input failed: nil input"));
  EXPECT_TRUE(Logged("skip non-quorvel-input empty_t"));
}

// Preparation steps may call registry writers: no lock is held around them.
TEST_F(RunnerTest, InputsCallingTheRegistryWhileStartingDoNotDeadlock) {
  auto a = std::make_shared<FakeInput>();
  // Run writes to the registry from the input's task. If a registry lock were held until that task
  // ended, WaitAll would hang.
  a->on_run = [this] { reg_.AddPanic("reentrant_t"); };
  reg_.AddInput("reentrant_t", InputInfo{"reentrant_t", a, "", "k"});
  Runner r = MakeRunner(std::chrono::nanoseconds(0));
  EXPECT_TRUE(r.RunInputs(reg_.InputsInfo()).ok());
  WaitAll();
  EXPECT_EQ(reg_.PanicCount("reentrant_t"), 1);
}

TEST_F(RunnerTest, TickedInputsTickOnTheSchedulerUntilTerminated) {
  std::vector<std::shared_ptr<FakeTickedInput>> inputs;
  std::vector<InputInfo> infos;
  for (int i = 0; i < 20; ++i) {
    inputs.push_back(std::make_shared<FakeTickedInput>(std::chrono::milliseconds(1)));
    infos.push_back({"ticked_t", inputs.back(), "", "k"});
  }
  Runner r = MakeRunner(std::chrono::nanoseconds(0));
  for (InputInfo& info : infos) r.RunInput("ticked_t", &info);
  // Three ticks from each of the 20 inputs show that they are scheduled again, not merely started.
  ASSERT_TRUE(Eventually([&] {
    for (auto& in : inputs) {
      if (in->ticks < 3) return false;
    }
    return true;
  }));
  // A reload removes one instance: it ends, the others tick on.
  inputs[0]->Terminate();
  ASSERT_TRUE(Eventually([&] { return inputs[0]->ends == 1; }));
  const int before = inputs[1]->ticks;
  // Asks for more than two further ticks, since one may already have been under way when the count
  // was read.
  ASSERT_TRUE(Eventually([&] { return inputs[1]->ticks > before + 2; }));
  EXPECT_TRUE(Logged("starting input ticked_t ..."));
  EXPECT_TRUE(Logged("input ticked_t exited, this maybe a input that only register a HTTP handle"));
  exit_.Close();
  WaitAll();
  // With no crash there is one start and one first tick each. The input ended by Terminate must
  // not be ended a second time by the exit, so its count is 1 as well.
  for (auto& in : inputs) {
    EXPECT_EQ(in->runs, 0);
    EXPECT_EQ(in->starts, 1);
    EXPECT_EQ(in->first_ticks, 1);
    EXPECT_EQ(in->ends, 1);
  }
}

// The interval is an hour, so the test finishes soon only if a crash restarts the input at once
// rather than at its next due time. Each restart calls StartTicks and passes first as true, so
// both counts reach 6.
TEST_F(RunnerTest, CrashingTickRestartsFromTheStartSixTimesThenStops) {
  auto a = std::make_shared<FakeTickedInput>(std::chrono::hours(1));
  a->on_tick = [] { throw std::runtime_error("boom"); };
  Runner r = MakeRunner(std::chrono::nanoseconds(0));
  InputInfo info{"tick_crash_t", a, "", "k"};
  r.RunInput("tick_crash_t", &info);
  WaitAll();
  EXPECT_EQ(a->starts, kMaxCrash);
  EXPECT_EQ(a->first_ticks, kMaxCrash);
  EXPECT_EQ(a->ends, 0);
  EXPECT_EQ(metrics::MetricValue("quorvel_inputs_crash_total", {"tick_crash_t"}), kMaxCrash);
  EXPECT_EQ(reg_.PanicCount("tick_crash_t"), kMaxCrash);
  EXPECT_TRUE(Logged("input tick_crash_t panic err: boom"));
  EXPECT_TRUE(
      Logged("input tick_crash_t exited, this maybe a input that only register a HTTP handle"));
}

// One input is still in its hour-long delay and the other is an hour from its second tick; closing
// the exit must end both without waiting. Only the started one gets EndTicks.
TEST_F(RunnerTest, TickedInputStoppedByTheExitBeforeOrAfterItsStart) {
  auto waiting = std::make_shared<FakeTickedInput>(std::chrono::hours(1));
  auto started = std::make_shared<FakeTickedInput>(std::chrono::hours(1));
  Runner late = MakeRunner(std::chrono::hours(1));
  InputInfo w{"tick_interrupted_t", waiting, "", "k"};
  late.RunInput("tick_interrupted_t", &w);
  Runner now = MakeRunner(std::chrono::nanoseconds(0));
  InputInfo s{"tick_exit_t", started, "", "k"};
  now.RunInput("tick_exit_t", &s);
  // Without this wait the exit could close before the first tick, and this input would be
  // interrupted like the other.
  ASSERT_TRUE(Eventually([&] { return started->ticks == 1; }));
  exit_.Close();
  WaitAll();
  EXPECT_EQ(waiting->starts, 0);
  EXPECT_EQ(waiting->ends, 0);
  EXPECT_TRUE(Logged("start input tick_interrupted_t interrupted"));
  EXPECT_EQ(started->ends, 1);
  EXPECT_EQ(started->ticks, 1);
}

}  // namespace
}  // namespace qv::inputs
