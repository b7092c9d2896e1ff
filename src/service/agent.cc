/*
 * Builds the agent's service definition and links the service manager to the agent's start and
 * stop. NewService takes the default config, applies the caller's options and hands the result to
 * New together with a Program, which by default works on the process-wide hooks. Stopping is a
 * handshake over two signals: Program closes one to ask for shutdown and waits on the other until
 * the agent reports that it is done.
 */
#include "service/agent.h"

#include "base/install_paths.h"

#include "absl/strings/str_format.h"
#include "base/logger.h"
#include "base/status.h"

namespace qv::service {

ServiceOption WithCPULimit(double cores) {
  return [cores](Config& c) {
    // Rounded to a whole percentage of one core: 1.25 cores give "125%". Zero or less leaves the
    // option unset.
    if (cores > 0) c.Option.Set("CPUQuota", absl::StrFormat("%.0f%%", cores * 100));
  };
}

ServiceOption WithMemLimit(std::string mem) {
  return [mem = std::move(mem)](Config& c) {
    if (!mem.empty()) c.Option.Set("MemoryLimit", mem);
  };
}

ServiceOption WithUser(std::string user_name) {
  return [user_name = std::move(user_name)](Config& c) {
    if (!user_name.empty()) c.UserName = user_name;
  };
}

Config& ApplyOptions(Config& config, const std::vector<ServiceOption>& options) {
  for (const auto& option : options) {
    // Calling an empty std::function would throw, so such options are skipped.
    if (option) option(config);
  }
  // Limits only reach a unit that runs as an ordinary user.
  if (config.UserName.empty() || config.UserName == "root") {
    // Erased only after every option has run, so WithUser may come before or after the limits.
    config.Option.Erase("CPUQuota");
    config.Option.Erase("MemoryLimit");
  }
  return config;
}

Config DefaultServiceConfig() {
  Config c;
  c.Name = "quorvel";
  c.DisplayName = "quorvel";
  c.Description = "Collects data for observability";
  c.Executable = base::InstallDir() + "/quorvel";
  c.Option.Set("RestartSec", int64_t{10});
  c.Option.Set("StartLimitInterval", int64_t{60});
  c.Option.Set("StartLimitBurst", int64_t{5});
  return c;
}

absl::StatusOr<std::unique_ptr<Service>> NewServiceOnConfigure(std::shared_ptr<Config> config) {
  auto svc = New(std::make_shared<Program>(), std::move(config));
  if (!svc.ok()) return base::Wrap("service.New", svc.status());
  base::SLogger("service")->Infof("service platform: %s", (*svc)->Platform());
  return svc;
}

absl::StatusOr<std::unique_ptr<Service>> NewService(const std::vector<ServiceOption>& options) {
  auto config = std::make_shared<Config>(DefaultServiceConfig());
  ApplyOptions(*config, options);
  return NewServiceOnConfigure(std::move(config));
}

void Signal::Close() {
  {
    // The flag changes under the mutex so that a waiter cannot miss the notification between
    // testing it and going to sleep.
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

void Signal::Wait() {
  std::unique_lock lock(mu_);
  // Returns at once when already closed; closed_ is never reset, so one Close releases later
  // waiters as well.
  cv_.wait(lock, [this] { return closed_; });
}

bool Signal::Closed() {
  std::lock_guard lock(mu_);
  return closed_;
}

AgentHooks& Agent() {
  static AgentHooks* hooks = new AgentHooks;
  return *hooks;
}

absl::Status Program::Start(Service&) {
  if (!hooks_.entry) return absl::FailedPreconditionError("service entry not set");
  hooks_.entry();
  return absl::OkStatus();
}

absl::Status Program::Stop(Service&) {
  // Must come before the wait, as the agent closes stop_done only in answer to it.
  hooks_.stop.Close();
  hooks_.stop_done.Wait();
  return absl::OkStatus();
}

}  // namespace qv::service
