#pragma once
// The "prom" input: collects Prometheus exposition every interval from its
// sources (http/https URLs, anything else a file path), adds per-source tags
// (configured, "host" from a non-local URL, "instance" = host:port) and feeds
// the points as metrics (or one logging point per call with as_logging), plus
// one "collector" up point per source: 1 when it answered, 0 when it failed.
// In streaming mode (stream_size > 0, the default 1) every non-empty batch is
// fed at once, followed by an up point.
//
// The targets of a cycle are scraped kConcurrentScrapes at a time and fed in
// the order of the sources, as one after another would. The first cycle runs at once. A scrape is bounded by the interval (and in
// whole-text mode by max_body_size), so a stalled or endless target gives
// up = 0 instead of blocking the loop. A streamed text is parsed as it
// arrives, so memory holds one batch whatever the exposition's size.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "base/logger.h"
#include "base/sem.h"
#include "inputs/conf/configurable.h"
#include "inputs/input.h"
#include "inputs/prom/feeder.h"
#include "inputs/prom/scraper.h"
#include "inputs/prom/target_order.h"

namespace qv::inputs::prom {

inline constexpr const char* kInputName = "prom";

struct PromConfig {
  std::string source = "prom";
  absl::Duration interval = absl::Seconds(30);
  absl::Duration timeout = absl::Seconds(30);
  std::string url;
  std::vector<std::string> urls;
  int stream_size = 1;
  bool ignore_req_err = false;
  std::vector<std::string> metric_types;
  std::vector<std::string> metric_name_filter;
  std::vector<std::string> metric_name_filter_ignore;
  std::string measurement_prefix;
  std::string measurement_name;
  std::vector<::qv::prom::Rule> measurements;
  bool keep_exist_metric_name = false;
  bool honor_timestamps = true;
  int64_t max_body_size = 32 << 20;
  std::string output;
  int64_t max_file_size = 32 << 20;
  bool tls_open = false;
  std::string tls_ca, tls_cert, tls_key;
  std::optional<net::TLSClientConfig> tls_client_config;
  std::string uds_path;
  std::vector<std::string> tags_ignore;
  std::optional<::qv::prom::RenameTags> tags_rename;
  std::optional<::qv::prom::AsLogging> as_logging;
  std::map<std::string, std::vector<std::string>> ignore_tag_kv_match;
  std::map<std::string, std::string> http_headers;
  std::map<std::string, std::string> tags;
  bool disable_host_tag = false;
  bool disable_instance_tag = false;
  bool disable_info_tag = false;
  std::map<std::string, std::string> auth;
  bool election = true;
};

class PromInput : public InputV2, public TickedInput, public conf::ConfigurableInput {
 public:
  PromInput();

  std::string Catalog() const override { return "prom"; }
  std::string SampleConfig() const override;
  std::vector<std::string> AvailableArchs() const override;
  std::vector<std::shared_ptr<Measurement>> SampleMeasurement() const override;
  absl::Status DecodeConfig(std::string_view toml_table) override;

  void Run() override;
  void Terminate() override { sem_stop_.Close(); }
  std::chrono::nanoseconds StartTicks() override;
  void Tick(bool first) override;
  const base::Sem& StopSignal() const override { return sem_stop_; }
  void EndTicks() override;
  absl::Status Pause() {
    pause_ = true;
    return absl::OkStatus();
  }
  absl::Status Resume() {
    pause_ = false;
    return absl::OkStatus();
  }
  bool ElectionEnabled() const { return cfg_.election; }

  absl::Status Init();
  // One collection cycle over every source.
  absl::Status Collect();
  void FeedUpMetric(const std::string& source);
  // Output mode: the raw text of every source into `output`, nothing fed.
  absl::Status WriteMetricText2File();

  PromConfig& Config() { return cfg_; }
  // Replaced by the agent with its feed, by tests with a fake.
  std::shared_ptr<Feeder> feeder;
  // The global tags to merge (host or election tags); empty by default.
  std::function<std::map<std::string, std::string>(bool election)> global_tags;
  // Clamps the interval to [1 s, 5 min].
  bool protect_mode = false;
  // The process exit signal; null: base::Exit().
  const base::Sem* exit = nullptr;

 private:
  // One lane of a cycle: its scraper and the target it scrapes now.
  struct Lane {
    std::unique_ptr<Prom> pm;
    std::string url;
    absl::Time start;
    size_t target = 0;             // the url's place in the cycle
    TargetOrder* order = nullptr;  // of the cycle
  };

  void ScrapeTarget(Lane& lane, const std::string& source);
  void SetUp(const std::string& source, int up);
  void FeedPoints(std::vector<point::PointRef> pts, absl::Duration cost);
  void AddURLTags(std::vector<point::PointRef>& pts, const std::string& source) const;
  absl::Status BatchHandler(Lane& lane, std::vector<point::PointRef> pts);

  PromConfig cfg_;
  std::shared_ptr<base::Logger> l_;
  std::vector<std::unique_ptr<Lane>> lanes_;  // at least one once initialized
  bool initialized_ = false;
  std::atomic<bool> pause_{false};
  base::Sem sem_stop_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> url_tags_;
  std::mutex up_mu_;
  std::map<std::string, int> up_states_;  // guarded by up_mu_
  absl::Time pts_time_;
};

// Registers the "prom" creator; its instances feed `feeder` and take the
// agent's protect mode from `protect_mode` when they are made.
void RegisterPromInput(std::shared_ptr<Feeder> feeder, std::function<bool()> protect_mode);

}  // namespace qv::inputs::prom
