#pragma once
// The agent's in-place upgrade. Upgrade decides from the requested version,
// the force flag, the running agent's version and the distribution server's
// release record whether an upgrade is due; then it downloads the install
// script of the chosen version over the verified-TLS client, stops the agent
// service, runs the script with bash under a time limit and starts the agent
// service again, whatever the script did. One upgrade runs at a time.
//
// A requested version may hold only [0-9A-Za-z.+-]; any other text is refused
// before anything is downloaded or stopped. The script is removed after its
// run. A stop of the process (the `stop` signal) kills a running script and
// still starts the agent.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/logger.h"
#include "base/sem.h"
#include "installer/road/upgrader_conf.h"
#include "service/service.h"

namespace qv::net {
class Client;
}

namespace qv::upgrader {

struct UpgradeOptions {
  std::string version;
  bool force = false;
};
using UpgradeOption = std::function<void(UpgradeOptions&)>;
UpgradeOption WithVersion(std::string version);
UpgradeOption WithForce(bool force);

// The running agent's /v1/ping content.
struct PingInfo {
  std::string version, commit;
};

// What an upgrade acts on; tests replace parts.
struct UpgradeHost {
  std::function<absl::StatusOr<std::unique_ptr<service::Service>>()> new_service;  // unset: the agent's
  std::function<std::shared_ptr<net::Client>(std::string_view proxy)> http_client;  // unset: verified TLS
  std::string default_base;  // "": the build's download base over https
  std::string bash;          // "": looked up on the search path
  absl::Duration script_limit = absl::Minutes(10);
  absl::Duration download_limit = absl::Minutes(2);
};

// Upgrade's outcomes that callers tell apart ("upgrade is on going" 406,
// "up to date" 304); every other failure is an "upgrade failed" (500).
bool IsUpgradeBusy(const absl::Status& s);
bool IsUpToDate(const absl::Status& s);

// Only [0-9A-Za-z.+-], at least one character.
bool ValidVersionText(std::string_view version);

class SelfUpgrader {
 public:
  SelfUpgrader(installer::road::MainConfig config, UpgradeHost host,
               std::shared_ptr<base::Logger> logger, const base::Sem& stop);

  absl::Status Upgrade(const std::vector<UpgradeOption>& options);
  bool Busy() const { return busy_.load() != 0; }

  // Stops the agent service when it runs; only a failed stop is an error.
  absl::Status ForceStopService();
  void TryStartService();
  absl::StatusOr<PingInfo> FetchCurrentQVVersion();
  // Saves <url>/install[-<version>].sh in the install directory; returns its path.
  absl::StatusOr<std::string> SaveUpgradeScript(std::string_view url, std::string_view version);
  // Stops the agent and runs the script.
  absl::Status DoUpgrade(const std::string& path);
  // The variables the script gets on top of the upgrader's own environment.
  std::vector<std::string> ScriptEnv() const;

 private:
  absl::StatusOr<std::unique_ptr<service::Service>> AgentService();

  const installer::road::MainConfig config_;
  UpgradeHost host_;
  std::shared_ptr<base::Logger> log_;
  const base::Sem& stop_;
  std::atomic<int32_t> busy_{0};
};

}  // namespace qv::upgrader
