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

}  // namespace qv::inputs::testing
