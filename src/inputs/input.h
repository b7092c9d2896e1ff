#pragma once
// The contract every input (a data collector running inside the agent)
// implements, and the optional contracts the framework looks for.
//
// Discovery: each optional contract is a small abstract class of its own. An
// input opts in by deriving from it besides Input (or InputV2), and the
// framework finds it with dynamic_cast on the Input pointer (As<T> below).
// InputV2 extends Input; HTTPInput, PipelineInput, ReadEnvInput and
// SingletonInput stand alone. The last two carry the contract names ReadEnv
// and Singleton on their one operation, since a C++ class cannot have a
// member function named like itself.
//
// Run collects until the process exit signal closes or Terminate is called,
// then returns. A Run that throws is a crash (see runner.h).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qv::base {
class Sem;
}

namespace qv::inputs {

class Measurement;

class Input {
 public:
  virtual ~Input() = default;
  // The input's group name ("host", "prom", ...).
  virtual std::string Catalog() const = 0;
  virtual void Run() = 0;
  // The commented TOML sample: one [inputs.<name>] or [[inputs.<name>]] table.
  virtual std::string SampleConfig() const = 0;
};

class InputV2 : public Input {
 public:
  virtual std::vector<std::string> AvailableArchs() const = 0;
  virtual std::vector<std::shared_ptr<Measurement>> SampleMeasurement() const = 0;
  // Makes a running Run return and releases the input's resources.
  virtual void Terminate() = 0;
};

// An input whose Run only waits between collections. The runner drives it on
// the shared scheduler through these steps instead of giving Run a thread:
// StartTicks, then Tick every interval (fixed rate; the first at once) until
// StopSignal or the exit signal closes, then EndTicks. A crash restarts from
// StartTicks.
class TickedInput {
 public:
  virtual ~TickedInput() = default;
  // Prepares a run as Run does before its first collection; the interval.
  virtual std::chrono::nanoseconds StartTicks() = 0;
  // One collection cycle; `first` on the first after StartTicks.
  virtual void Tick(bool first) = 0;
  // Closes when the input is told to stop; lives as long as the input.
  virtual const base::Sem& StopSignal() const = 0;
  // The ticks have ended because the stop signal or the exit signal closed.
  virtual void EndTicks() = 0;
};

// Registers the input's routes on the agent's HTTP server.
class HTTPInput {
 public:
  virtual ~HTTPInput() = default;
  virtual void RegHTTPHandler() = 0;
};

// Options of the log tailer that a pipeline input feeds; the tailer lives
// outside this module, so the record is opaque here.
struct TailerOption;

// An input that feeds its data through scripts; the runner calls only
// RunPipeline.
class PipelineInput {
 public:
  virtual ~PipelineInput() = default;
  virtual std::vector<std::shared_ptr<TailerOption>> GetPipeline() const = 0;
  virtual std::map<std::string, std::string> PipelineConfig() const = 0;
  virtual void RunPipeline() = 0;
};

// Overrides the input's settings from ENV_ and QV_ environment variables
// (container mode).
class ReadEnvInput {
 public:
  virtual ~ReadEnvInput() = default;
  virtual void ReadEnv(const std::map<std::string, std::string>& envs) = 0;
};

// Marker: at most one instance of the input may run.
class SingletonInput {
 public:
  virtual ~SingletonInput() = default;
  virtual void Singleton() const {}
};

// The optional contract T of `input`, or null when it does not implement it.
template <typename T>
T* As(Input* input) {
  return dynamic_cast<T*>(input);
}
template <typename T>
const T* As(const Input* input) {
  return dynamic_cast<const T*>(input);
}

using InputRef = std::shared_ptr<Input>;
// Returns a new input holding the input's defaults.
using Creator = std::function<InputRef()>;

// One configured instance.
struct InputInfo {
  std::string Name;          // the input name
  InputRef Input;            // the instance; may be null
  std::string ParsedConfig;  // the instance's configuration table as TOML
  std::string ConfKey;       // key of the configuration source that built it
};

}  // namespace qv::inputs
