/*
 * Builds a "HOST" object point from a host snapshot and feeds it, again and again until stopped.
 * DecodeConfig fills cfg_; Setup then turns it into the collector, the metadata client and the
 * fixed tags, which Collect needs. Run loops over Collect, FeedPoints and WaitUntil. Within
 * Collect, CloudStepOne supplies cloud tags before the point is built, and CloudStepTwo reads them
 * back from the finished point. Terminate may come from another task, so stopped_ is guarded by
 * mu_; the other run state has no lock and belongs to the task that runs Setup and Collect.
 */
#include "inputs/hostobject/input.h"

#include <toml++/toml.h>

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "base/agent_clock.h"
#include "base/build_info.h"
#include "base/go_quote.h"
#include "base/install_paths.h"
#include "base/json_writer.h"
#include "base/resource_limit.h"
#include "base/strview.h"
#include "httpapi/global_tags_routes.h"
#include "inputs/conf/toml_reader.h"
#include "inputs/hostobject/cloud/detect.h"
#include "inputs/hostobject/virt.h"
#include "inputs/merge_tags.h"
#include "inputs/registry.h"
#include "metrics/runtime.h"
#include "point/options.h"

namespace qv::inputs::hostobject {

namespace input_impl {
namespace {

// CloudStepOne tests this against last_sync_, which is stamped before the attempt, so a failed
// detection also uses up the day.
constexpr absl::Duration kDetectEvery = absl::Hours(24);
constexpr const char* kCloudSource = "cloud_host_meta";

// Copies the text because message() is only a view into the status; the status code is dropped.
std::string ErrText(const absl::Status& s) { return std::string(s.message()); }

// A compiled pattern, or null (logged) when empty or bad.
std::shared_ptr<const re2::RE2> Compile(const std::string& pattern, base::Logger& log) {
  // Null stands for no filter here; an empty RE2 pattern would find a match in any text.
  if (pattern.empty()) return nullptr;
  // Quiet stops RE2 from logging a parse error itself; it is reported once, through the input's
  // own logger.
  auto re = std::make_shared<re2::RE2>(pattern, re2::RE2::Quiet);
  if (!re->ok()) {
    log.Warnf("regexp.Compile(%s): %s, ignored", base::Quote(pattern), re->error());
    return nullptr;
  }
  return re;
}

// A text map as Go's %+#v writes it: map[string]string{"k":"v", ...}.
std::string GoMapText(const StringMap& m) {
  // The brace doubles as the "no entry yet" mark: after the first entry the text ends in a quoted
  // value, so a comma is due. {a:1, b:2} gives map[string]string{"a":"1", "b":"2"}.
  std::string out = "map[string]string{";
  for (const auto& [k, v] : m) {
    if (out.back() != '{') out += ", ";
    absl::StrAppend(&out, base::Quote(k), ":", base::Quote(v));
  }
  return out + "}";
}

}  // namespace
}  // namespace input_impl

using input_impl::ErrText;
using input_impl::kCloudSource;
using input_impl::kDetectEvery;

HostObjectInput::HostObjectInput() : l_(base::SLogger(kInputName)) {}

HostObjectInput::~HostObjectInput() = default;

// Values go straight into cfg_, with no copy to roll back to when an error is returned. Setup
// reads cfg_ only once, so decoding has to come before it.
absl::Status HostObjectInput::DecodeConfig(std::string_view text) {
  toml::table t;
  try {
    // toml::parse reports bad syntax by throwing; the catch keeps the exception from leaving a
    // method that promises a status.
    t = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return absl::InvalidArgumentError(
        absl::StrCat("hostobject: ", base::ToAbsl(std::string_view(e.description()))));
  }
  conf::TomlReader r{t, kInputName};
  HostObjectConfig& c = cfg_;
  r.Duration("interval", &c.Interval);
  r.Duration("ignore_inputs_errors_before", &c.IgnoreInputsErrorsBefore);
  r.Map("tags", &c.Tags);
  r.Map("virtual", &c.VirtualTags);
  r.Map("physical", &c.PhysicalTags);
  r.Get("enable_net_virtual_interfaces", &c.EnableNetVirtualInterfaces);
  r.Get("ignore_zero_bytes_disk", &c.IgnoreZeroBytesDisk);
  r.List("exclude_device", &c.ExcludeDevice);
  r.List("extra_device", &c.ExtraDevice);
  r.Get("ignore_fstypes", &c.IgnoreFSTypes);
  r.Get("ignore_mountpoints", &c.IgnoreMountpoints);
  r.Get("use_nsenter", &c.UseNSEnterDiskstatsImpl);
  r.List("config_path", &c.ConfigPath);
  r.Get("disable_cloud_provider_sync", &c.DisableCloudProviderSync);
  r.Get("enable_cloud_aws_imds_v2", &c.EnableCloudAWSIMDSv2);
  r.Get("enable_cloud_aws_ipv6", &c.EnableCloudAWSIPv6);
  r.Map("cloud_meta_url", &c.CloudMetaURL);
  r.Map("cloud_meta_token_url", &c.CloudMetaTokenURL);
  // Only the five keys below are picked out of the table. An absent key leaves its built-in
  // address alone, so a table with just "aliyun" changes that one address; a key set to an empty
  // text does overwrite.
  StringMap addr;
  r.Map("cloud_meta_address", &addr);
  for (auto [key, field] : {std::pair{"shared", &c.CloudMetaAddress.shared},
                            std::pair{"aws_ipv6", &c.CloudMetaAddress.aws_ipv6},
                            std::pair{"aliyun", &c.CloudMetaAddress.aliyun},
                            std::pair{"volcengine", &c.CloudMetaAddress.volcengine},
                            std::pair{"tencent", &c.CloudMetaAddress.tencent}}) {
    if (auto it = addr.find(key); it != addr.end()) *field = it->second;
  }
  r.Get("enable_cloud_host_tags_as_global_host_tags", &c.EnableCloudHostTagsGlobalHost);
  r.Get("enable_cloud_host_tags_global_host", &c.EnableCloudHostTagsGlobalHostDeprecated);
  r.Get("enable_cloud_host_tags_as_global_election_tags", &c.EnableCloudHostTagsGlobalElection);
  r.Get("enable_cloud_host_tags_global_election", &c.EnableCloudHostTagsGlobalElectionDeprecated);
  return r.status;
}

// Unset gives nullopt, while a variable set to nothing gives an empty string. The std:: prefix
// below matters, since the member getenv hides the C function.
std::optional<std::string> HostObjectInput::ProcessEnv(const std::string& name) const {
  if (getenv) return getenv(name);
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Runs its body once, so both Run and Collect can call it. The flag is a plain bool, so the calls
// must not overlap.
void HostObjectInput::Setup() {
  if (setup_done_) return;
  setup_done_ = true;

  std::unique_ptr<DiskStats> disks = disk_stats ? disk_stats() : nullptr;
  if (cfg_.UseNSEnterDiskstatsImpl) {
    // In container mode this replaces even a reader made by disk_stats. The reader gets a raw
    // pointer; the runner member keeps the process runner alive and, being declared before
    // collector_, is destroyed after it.
    if (agent.container_mode) {
      if (!runner) runner = std::make_shared<service::ProcessRunner>();
      disks = std::make_unique<NSEnterDiskstatsImpl>(runner.get(), true, paths);
      l_->Info("use NSEnterDiskstatsImpl.");
    } else {
      l_->Warnf("NSEnterDiskstatsImpl enabled but not working under %s or non-kubernetes daemonset",
                base::Quote("linux"));
    }
  }

  // Both keys default to true, so setting either one to false turns the push off.
  push_host_ = cfg_.EnableCloudHostTagsGlobalHost && cfg_.EnableCloudHostTagsGlobalHostDeprecated;
  push_election_ =
      cfg_.EnableCloudHostTagsGlobalElection && cfg_.EnableCloudHostTagsGlobalElectionDeprecated;
  l_->Infof("%s input started", kInputName);

  // Run steps next_tick forward by Interval until it passes the present; a zero or negative step
  // would keep that loop from ending.
  if (cfg_.Interval <= absl::ZeroDuration()) {
    l_->Warnf("invalid interval %s, using 5m0s", absl::FormatDuration(cfg_.Interval));
    cfg_.Interval = absl::Minutes(5);
  }
  // Comes after the check above, so an interval of 0 becomes 5 minutes and not the lower bound. 5s
  // becomes 10s and 1h becomes 30m; without protect mode a positive interval stands as configured.
  if (agent.protect_mode) {
    cfg_.Interval = std::clamp(cfg_.Interval, absl::Seconds(10), absl::Minutes(30));
  }

  // Merged once: later changes in host_tags() are not picked up, and a provider that CloudStepOne
  // detects later goes into cfg_.Tags but not into this copy.
  merged_tags_ = MergeTags(host_tags ? host_tags() : StringMap{}, cfg_.Tags, "");
  is_virtual_ = IsVirtual(paths);
  hypervisor_type_ = GetHypervisorType(paths);
  l_->Infof("host type detected: virtual=%s, hypervisor=%s", is_virtual_ ? "true" : "false",
            hypervisor_type_);

  HostObjectSettings s;
  s.paths = paths;
  s.host_root = host_root_;
  s.host_name = agent.host_name;
  s.enable_net_virtual_interfaces = cfg_.EnableNetVirtualInterfaces;
  s.ignore_zero_bytes_disk = cfg_.IgnoreZeroBytesDisk;
  s.exclude_device = cfg_.ExcludeDevice;
  s.ignore_fstypes = input_impl::Compile(cfg_.IgnoreFSTypes, *l_);
  s.ignore_mountpoints = input_impl::Compile(cfg_.IgnoreMountpoints, *l_);
  s.config_path = cfg_.ConfigPath;
  s.ignore_inputs_errors_before = cfg_.IgnoreInputsErrorsBefore;
  s.omit_collector_stats = agent.omit_collector_stats;
  s.zcx_config = agent.zcx_config;
  s.http_listen = agent.http_listen;
  s.logging_level = agent.logging_level;
  collector_ = std::make_unique<HostObjectCollector>(std::move(s), std::move(disks), sources);

  meta_client_ = std::make_unique<cloud::MetaClient>(
      cloud::MetaClientOptions{.stop = &sem_stop_, .exit = exit ? exit : &base::Exit(), .log = l_});
  if (!feeder) feeder = feed::DefaultFeeder();
}

// A known provider is synced on each call. An unknown one is synced only in the call that just ran
// detection; between attempts there is no record.
std::optional<cloud::CloudRecord> HostObjectInput::CloudStepOne(cloud::MetaClient& client) {
  if (cfg_.DisableCloudProviderSync) return std::nullopt;
  cloud::CloudSettings s;
  s.meta_url = cfg_.CloudMetaURL;
  s.meta_token_url = cfg_.CloudMetaTokenURL;
  s.aws_imds_v2 = cfg_.EnableCloudAWSIMDSv2;
  s.aws_ipv6 = cfg_.EnableCloudAWSIPv6;
  s.token_ttl = cfg_.Interval;
  s.addresses = cfg_.CloudMetaAddress;

  bool known = cfg_.Tags.contains("cloud_provider");
  bool detected = false;
  std::string provider;
  if (!known) {
    absl::Time now = absl::Now();
    // last_sync_ starts in the infinite past, so the first collection always tries.
    if (now - last_sync_ > kDetectEvery) {
      last_sync_ = now;
      absl::StatusOr<std::string> found = cloud::SetCloudProvider(s, client);
      if (!found.ok()) {
        l_->Warnf("SetCloudProvider: %s, ignored", ErrText(found.status()));
      } else {
        detected = true;
        provider = *found;
        // Storing the match makes the provider known from the next call on, which ends detection.
        // An empty result is not stored, so detection is tried again after the interval.
        if (!provider.empty()) cfg_.Tags["cloud_provider"] = provider;
      }
    }
  } else {
    provider = cfg_.Tags["cloud_provider"];
  }
  if (!known && !detected) return std::nullopt;

  absl::StatusOr<cloud::CloudRecord> rec = cloud::SyncCloudInfo(provider, s, client);
  if (!rec.ok()) {
    l_->Warnf("sync cloud info failed: %s, ignored", ErrText(rec.status()));
    return std::nullopt;
  }
  // Serialized before extra_cloud_meta is added, so the JSON holds the other entries and not
  // itself.
  base::JsonWriter w;
  w.SortedObject(*rec, [](base::JsonWriter& jw, const std::string& v) { jw.String(v); });
  absl::StatusOr<std::string> extra = w.Finish();
  if (extra.ok()) {
    (*rec)["extra_cloud_meta"] = *extra;
  } else {
    l_->Warnf("json.Marshal: %s, ignored", ErrText(extra.status()));
  }
  return *std::move(rec);
}

// Compares the point's region and zone with the last ones pushed and sends the whole map if either
// differs. A value that goes missing is skipped, so the earlier one stays in the map.
void HostObjectInput::CloudStepTwo(const point::PointRef& pt) {
  bool changed = false;
  for (const char* key : {"region", "zone_id"}) {
    std::string v = pt->GetTag(key);
    // The empty test comes first because operator[] would otherwise insert an empty entry that a
    // later push would carry.
    if (!v.empty() && cloud_host_tags_[key] != v) {
      cloud_host_tags_[key] = v;
      changed = true;
    }
  }
  if (!changed) return;
  auto push = push_tags ? push_tags : [](const StringMap& tags, bool election) {
    if (election) {
      httpapi::UpdateElectionTags(tags, kCloudSource);
    } else {
      httpapi::UpdateHostTags(tags, kCloudSource);
    }
  };
  if (push_host_) push(cloud_host_tags_, false);
  if (push_election_) push(cloud_host_tags_, true);
}

absl::StatusOr<std::vector<point::PointRef>> HostObjectInput::Collect(int64_t ts) {
  Setup();
  std::vector<point::Option> opts = point::DefaultObjectOptions();
  opts.push_back(point::WithTimestamp(ts));

  // A failed snapshot returns before any metadata request is made.
  absl::StatusOr<HostObjectMessage> msg = collector_->GetHostObjectMessage();
  if (!msg.ok()) return msg.status();
  std::optional<cloud::CloudRecord> cloud_rec = CloudStepOne(*meta_client_);

  absl::StatusOr<std::string> json = msg->ToJSON();
  if (!json.ok()) {
    l_->Errorf("json marshal err:%s", ErrText(json.status()));
    return json.status();
  }
  l_->Debugf("messageData len: %d", json->size());

  StringMap tags = MergeTags(merged_tags_, is_virtual_ ? cfg_.VirtualTags : cfg_.PhysicalTags, "");
  l_->Debugf("applied %s machine tags: %s", is_virtual_ ? "virtual" : "physical",
             input_impl::GoMapText(tags));

  const HostInfo& h = msg->Host;
  point::KVs kvs;
  kvs.Set("message", *json);
  // Seconds to milliseconds: 1700000000 becomes 1700000000000.
  if (h.Meta) kvs.Set("start_time", static_cast<uint64_t>(h.Meta->BootTime * 1000));
  kvs.Set("quorvel_ver", std::string(base::Version()));
  kvs.Set("cpu_usage", h.CPUUsage);
  if (h.Mem) kvs.Set("mem_used_percent", h.Mem->UsedPercent);
  kvs.Set("load", h.Load5);
  kvs.Set("disk_used_percent", h.DiskUsedPercent);
  kvs.Set("diskio_read_bytes_per_sec", h.DiskReadBytesPerSec);
  kvs.Set("diskio_write_bytes_per_sec", h.DiskWriteBytesPerSec);
  kvs.Set("net_recv_bytes_per_sec", h.NetRecvBytesPerSec);
  kvs.Set("net_send_bytes_per_sec", h.NetSendBytesPerSec);
  kvs.Set("logging_level", h.LoggingLevel);
  if (h.Meta) {
    kvs.AddTag("name", h.Meta->HostName);
    kvs.AddTag("os", h.Meta->OS);
  }
  kvs.Add("num_cpu", static_cast<int64_t>(base::NumCPU()));
  kvs.AddTag("unicast_ip", msg->Config.IP);
  uint64_t disk_total = 0;
  for (const DiskInfo& d : h.Disk) disk_total += d.Total;
  kvs.Set("disk_total", disk_total);
  if (h.Meta) kvs.AddTag("arch", h.Meta->Arch);
  if (!agent.omit_collector_stats && !msg->Collectors.empty()) {
    kvs.Set("Torval", msg->Collectors.front().Version);
  }
  kvs.Set("is_docker", static_cast<int64_t>(agent.container_mode ? 1 : 0));
  if (cloud_rec) {
    for (const auto& [k, v] : *cloud_rec) {
      // A value of "-" is left out, so CloudStepTwo does not see it as a region or zone from the
      // cloud record.
      if (v != "-") kvs.SetTag(k, v);
    }
  }
  for (const auto& [k, v] : tags) kvs.AddTag(k, v);

  point::PointRef pt = point::NewPoint("HOST", std::move(kvs), opts);
  if (cloud_rec) CloudStepTwo(pt);
  return std::vector<point::PointRef>{pt};
}

// The points are moved into Feed, so a failed batch is logged and reported as the last error but
// not kept for another try.
void HostObjectInput::FeedPoints(std::vector<point::PointRef> pts, absl::Duration cost) {
  const std::vector<feed::LastErrorOption> last_err = {
      metrics::WithLastErrorInput{kInputName},
      metrics::WithLastErrorCategory{{std::string(point::String(point::Category::kObject))}}};
  absl::Status s = feeder->Feed(
      point::Category::kObject, std::move(pts),
      {feed::WithCollectCost(cost), feed::WithElection(false), feed::WithSource(kInputName)});
  if (!s.ok()) {
    feeder->FeedLastError(ErrText(s), last_err);
    l_->Errorf("feed measurement: %s", ErrText(s));
  }
}

// True only when the time ran out. A deadline already past is clamped to a zero wait, and both
// signals are still checked.
bool HostObjectInput::WaitUntil(absl::Time deadline) {
  const base::Sem& exit_sem = exit ? *exit : base::Exit();
  std::unique_lock lock(mu_);
  exit_sem.WaitUntil(lock, cv_,
                     base::Sem::DeadlineAfter(absl::ToChronoNanoseconds(
                         std::max(absl::ZeroDuration(), deadline - absl::Now()))),
                     [this] { return stopped_; });
  if (stopped_) {
    l_->Infof("%s return on sem", kInputName);
    return false;
  }
  if (exit_sem.IsClosed()) {
    l_->Infof("%s exit on sem", kInputName);
    return false;
  }
  return true;
}

void HostObjectInput::Run() {
  // Must precede next_tick, since Setup may correct the interval.
  Setup();
  absl::Time collect_time = base::Now();
  // With a 5m interval and a start at 10:00, a collection that ends at 10:12 skips the 10:05 and
  // 10:10 ticks and waits for 10:15.
  absl::Time next_tick = absl::Now() + cfg_.Interval;
  for (;;) {
    absl::Time start = absl::Now();
    l_->Debug("start collecting...");
    absl::StatusOr<std::vector<point::PointRef>> pts = Collect(absl::ToUnixNanos(collect_time));
    if (!pts.ok()) {
      // A failed collection is only recorded; the loop goes on to the next tick.
      feeder->FeedLastError(
          ErrText(pts.status()),
          {metrics::WithLastErrorInput{kInputName},
           metrics::WithLastErrorCategory{{std::string(point::String(point::Category::kObject))}}});
    } else {
      FeedPoints(*std::move(pts), absl::Now() - start);
    }
    // Wake-ups keep to the interval grid; missed ticks are dropped.
    while (next_tick <= absl::Now()) next_tick += cfg_.Interval;
    if (!WaitUntil(next_tick)) return;
    collect_time = AlignTime(absl::Now(), collect_time, cfg_.Interval);
  }
}

// Closing sem_stop_ first ends metadata reads in progress, so Run can get back to WaitUntil and
// see stopped_.
void HostObjectInput::Terminate() {
  sem_stop_.Close();
  {
    // Setting the flag under the lock means a waiter cannot test it, miss the notify and then
    // sleep until its deadline.
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

// agent_info is called for each instance made, not at registration, so it must stay callable as
// long as the registry holds the creator; an empty function would throw at that point.
void RegisterHostObjectInput(std::function<AgentInfo()> agent_info) {
  DefaultRegistry().Add(kInputName, [agent_info = std::move(agent_info)] {
    auto in = std::make_shared<HostObjectInput>();
    in->agent = agent_info();
    return in;
  });
}

}  // namespace qv::inputs::hostobject
