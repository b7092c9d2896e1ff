#pragma once
// For tests: inputs whose behaviour a test scripts.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/sem.h"
#include "inputs/input.h"

namespace qv::inputs::testing {

// Counts its calls; Run runs `on_run` (empty: returns at once).
class FakeInput : public InputV2 {
 public:
  explicit FakeInput(std::string catalog = "fake") : catalog_(std::move(catalog)) {}
  std::string Catalog() const override { return catalog_; }
  std::string SampleConfig() const override { return "[[inputs." + catalog_ + "]]\n"; }
  std::vector<std::string> AvailableArchs() const override { return {"linux/amd64"}; }
  std::vector<std::shared_ptr<Measurement>> SampleMeasurement() const override { return {}; }
  void Run() override {
    ++runs;
    if (on_run) on_run();
  }
  void Terminate() override {
    ++terminates;
    if (on_terminate) on_terminate();
  }

  std::atomic<int> runs{0};
  std::atomic<int> terminates{0};
  std::function<void()> on_run;
  std::function<void()> on_terminate;

 private:
  std::string catalog_;
};

class FakeSingleton : public FakeInput, public SingletonInput {
 public:
  FakeSingleton() : FakeInput("host") {}
};

// Records what the runner calls before the task starts.
class FakeFullInput : public FakeInput, public HTTPInput, public PipelineInput, public ReadEnvInput {
 public:
  void RegHTTPHandler() override { ++http_regs; }
  std::vector<std::shared_ptr<TailerOption>> GetPipeline() const override { return {}; }
  std::map<std::string, std::string> PipelineConfig() const override { return {}; }
  void RunPipeline() override { ++pipelines; }
  void ReadEnv(const std::map<std::string, std::string>& e) override { envs = e; }

  std::atomic<int> http_regs{0};
  std::atomic<int> pipelines{0};
  std::map<std::string, std::string> envs;
};

// A ticked input: counts its starts, ticks (and first ticks) and ends; Tick
// runs `on_tick`. Run is never called by the runner.
class FakeTickedInput : public FakeInput, public TickedInput {
 public:
  explicit FakeTickedInput(std::chrono::nanoseconds interval) : interval_(interval) {}
  std::chrono::nanoseconds StartTicks() override {
    ++starts;
    return interval_;
  }
  void Tick(bool first) override {
    ++ticks;
    if (first) ++first_ticks;
    if (on_tick) on_tick();
  }
  const base::Sem& StopSignal() const override { return stop; }
  void EndTicks() override { ++ends; }
  void Terminate() override {
    FakeInput::Terminate();
    stop.Close();
  }

  std::atomic<int> starts{0}, ticks{0}, first_ticks{0}, ends{0};
  std::function<void()> on_tick;
  base::Sem stop;

 private:
  const std::chrono::nanoseconds interval_;
};

}  // namespace qv::inputs::testing
