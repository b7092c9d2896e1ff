#pragma once
// The "hostobject" input: once per interval (the first at once) it feeds one
// object point "HOST" that describes the host: headline figures as fields,
// the whole host-object message as JSON in `message`, the host's cloud
// instance metadata as tags, and the configured, virtual or physical tags.
// The cloud region and zone, when they change, go into the global host and
// election tags. At most one instance runs per agent.
//
// The cloud provider is the configured tag `cloud_provider`, else detected
// in the first collection and again at most once a day until one matches.
// Every metadata read is bounded (see cloud/meta_client.h) and ends when the
// input stops or the agent exits, so a host without metadata service does
// not hold up the first point by more than one bounded read per provider.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/logger.h"
#include "base/sem.h"
#include "config/sections.h"
#include "feed/feed.h"
#include "inputs/conf/configurable.h"
#include "inputs/hostobject/cloud/providers.h"
#include "inputs/hostobject/collector.h"
#include "inputs/input.h"
#include "inputs/measurement.h"

namespace qv::inputs::hostobject {

inline constexpr const char* kInputName = "hostobject";

using StringMap = std::map<std::string, std::string>;

inline constexpr const char* kDefaultIgnoreFSTypes =
    "^(tmpfs|autofs|binfmt_misc|devpts|fuse.lxcfs|overlay|proc|squashfs|sysfs)$";
inline constexpr const char* kDefaultIgnoreMountpoints =
    "^(/usr/local/quorvel/.*|/run/containerd/.*)$";

// The [inputs.hostobject] table.
struct HostObjectConfig {
  absl::Duration Interval = absl::Minutes(5);
  absl::Duration IgnoreInputsErrorsBefore = absl::Seconds(30);
  StringMap Tags;
  StringMap VirtualTags;   // [inputs.hostobject.virtual]
  StringMap PhysicalTags;  // [inputs.hostobject.physical]
  bool EnableNetVirtualInterfaces = false;
  bool IgnoreZeroBytesDisk = true;
  std::vector<std::string> ExcludeDevice;
  std::vector<std::string> ExtraDevice;  // kept, not read by collection
  std::string IgnoreFSTypes = kDefaultIgnoreFSTypes;
  std::string IgnoreMountpoints = kDefaultIgnoreMountpoints;
  bool UseNSEnterDiskstatsImpl = false;
  std::vector<std::string> ConfigPath;
  bool DisableCloudProviderSync = false;
  bool EnableCloudAWSIMDSv2 = false;
  bool EnableCloudAWSIPv6 = false;
  StringMap CloudMetaURL;
  StringMap CloudMetaTokenURL;
  // [inputs.hostobject.cloud_meta_address]: the built-in metadata addresses
  // (keys shared, aws_ipv6, aliyun, volcengine, tencent).
  cloud::MetaAddresses CloudMetaAddress;
  bool EnableCloudHostTagsGlobalHost = true;
  bool EnableCloudHostTagsGlobalHostDeprecated = true;
  bool EnableCloudHostTagsGlobalElection = true;
  bool EnableCloudHostTagsGlobalElectionDeprecated = true;
};

// What the agent tells the input about itself.
struct AgentInfo {
  bool protect_mode = false;
  bool container_mode = false;
  bool omit_collector_stats = false;
  std::string host_name;
  std::string logging_level;
  std::string http_listen;
  std::optional<config::ZCXConfig> zcx_config;
};

class HostObjectInput : public InputV2,
                        public ReadEnvInput,
                        public SingletonInput,
                        public conf::ConfigurableInput {
 public:
  HostObjectInput();
  ~HostObjectInput() override;

  std::string Catalog() const override { return "host"; }
  std::string SampleConfig() const override;
  std::vector<std::string> AvailableArchs() const override;
  std::vector<std::shared_ptr<Measurement>> SampleMeasurement() const override;
  std::vector<ENVInfo> GetENVDoc() const;
  // Label texts; nothing for a language other than Chinese and English.
  std::optional<StringMap> Dashboard(I18n lang) const;
  std::optional<StringMap> Monitor(I18n lang) const;

  absl::Status DecodeConfig(std::string_view toml_table) override;
  void ReadEnv(const std::map<std::string, std::string>& envs) override;
  void Run() override;
  // Closes the stop signal; any number of calls, from any task, at any time.
  void Terminate() override;

  HostObjectConfig& Config() { return cfg_; }
  const std::string& HostRoot() const { return host_root_; }
  // The "hostobject" logger (tests point it at a capture).
  base::Logger& Log() const { return *l_; }

  // One collection at `ts` (Unix nanoseconds). Run calls it; tests too,
  // after Setup.
  absl::StatusOr<std::vector<point::PointRef>> Collect(int64_t ts);
  void Setup();

  // Set by the agent, replaced by tests.
  std::shared_ptr<feed::Feeder> feeder;  // null: feed::DefaultFeeder()
  AgentInfo agent;
  const base::Sem* exit = nullptr;  // null: base::Exit()
  HostPaths paths;
  std::function<std::unique_ptr<DiskStats>()> disk_stats;  // empty: direct readers
  HostSources sources;
  // The tagger's host tags; empty: none.
  std::function<StringMap()> host_tags;
  // Pushes region and zone; election false: host tags. Empty: the HTTP
  // API's UpdateHostTags / UpdateElectionTags under "cloud_host_meta".
  std::function<void(const StringMap& tags, bool election)> push_tags;
  // The process environment (HOST_ROOT, ENV_HOST_ROOT, use_nsenter); empty:
  // getenv.
  std::function<std::optional<std::string>(const std::string&)> getenv;
  // Runs nsenter for the disk statistics in container mode; null: child
  // processes.
  std::shared_ptr<service::CommandRunner> runner;

 private:
  std::optional<std::string> ProcessEnv(const std::string& name) const;
  std::optional<cloud::CloudRecord> CloudStepOne(cloud::MetaClient& client);
  void CloudStepTwo(const point::PointRef& pt);
  void FeedPoints(std::vector<point::PointRef> pts, absl::Duration cost);
  // Waits until `deadline`; false when the stop or exit signal closed.
  bool WaitUntil(absl::Time deadline);

  HostObjectConfig cfg_;
  std::shared_ptr<base::Logger> l_;
  // Before the metadata client, whose threads watch it until they join.
  base::Sem sem_stop_;
  std::string host_root_;

  // Run state.
  bool setup_done_ = false;
  bool push_host_ = false, push_election_ = false;
  bool is_virtual_ = false;
  std::string hypervisor_type_;
  StringMap merged_tags_;
  std::unique_ptr<HostObjectCollector> collector_;
  std::unique_ptr<cloud::MetaClient> meta_client_;
  absl::Time last_sync_ = absl::InfinitePast();
  StringMap cloud_host_tags_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

// Registers the "hostobject" creator with the process-wide registry; its
// instances feed the process-wide feeder and take what `agent_info` tells
// when they are made.
void RegisterHostObjectInput(std::function<AgentInfo()> agent_info);

}  // namespace qv::inputs::hostobject
