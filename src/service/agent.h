#pragma once
// The agent as a system service: its default definition "quorvel", the
// options that give it a CPU quota, a memory limit and a user, and the
// program whose hooks connect the service manager with the agent's start-up.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "service/service.h"

namespace qv::service {

// Changes a service Config in place.
using ServiceOption = std::function<void(Config&)>;

// Option CPUQuota "<cores×100>%" ("%.0f%%") when cores > 0.
ServiceOption WithCPULimit(double cores);
// Option MemoryLimit `mem` unchanged when not empty ("4096M").
ServiceOption WithMemLimit(std::string mem);
// UserName when not empty.
ServiceOption WithUser(std::string user_name);

// Applies the options in order, then drops CPUQuota and MemoryLimit unless
// the service runs as a user other than root.
Config& ApplyOptions(Config& config, const std::vector<ServiceOption>& options);

// A new record for the agent's service "quorvel".
Config DefaultServiceConfig();

// The agent's Service for `config` on the chosen init system; New's failure
// comes wrapped as "service.New: <cause>".
absl::StatusOr<std::unique_ptr<Service>> NewServiceOnConfigure(std::shared_ptr<Config> config);
// NewServiceOnConfigure(ApplyOptions(DefaultServiceConfig(), options)).
absl::StatusOr<std::unique_ptr<Service>> NewService(const std::vector<ServiceOption>& options = {});

// A close-once signal that any number of tasks can wait for.
class Signal {
 public:
  void Close();
  void Wait();
  bool Closed();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

// The agent's side of the service: `entry` starts the agent and returns; the
// agent stops when `stop` closes and then closes `stop_done`.
struct AgentHooks {
  std::function<void()> entry;
  Signal stop;
  Signal stop_done;
};

// The process-wide hooks; the agent's start-up sets `entry` before Run.
AgentHooks& Agent();

// The agent's Interface: Start runs the entry (the error "service entry not
// set" without one); Stop closes `stop` and waits for `stop_done`.
class Program : public Interface {
 public:
  explicit Program(AgentHooks& hooks = Agent()) : hooks_(hooks) {}
  absl::Status Start(Service& service) override;
  absl::Status Stop(Service& service) override;

 private:
  AgentHooks& hooks_;
};

}  // namespace qv::service
