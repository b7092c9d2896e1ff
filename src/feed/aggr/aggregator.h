#pragma once
// The agent's aggregator: the [aggregator] section of the main configuration
// and the state behind it. It keeps the metric-aggregation rule set and the
// tail-sampling configuration current (two local TOML files, or JSON pulled
// from the gateway, reloaded every 60 s until the exit signal closes), and
// as the feed's first step (Process) it uploads aggregation batches of the
// points its rules select (all points go on), uploads tracing points as one
// packet per trace (the points are consumed; spans without a text trace id
// go on unsampled), and uploads logging and RUM
// points as one packet per group value (points without one go on).
//
// Start-up: fill the stored keys (or take them from config::Aggregator),
// set HV (and PullFunc for rules kept on the gateway), install the record as
// the feed's aggregator (feed::GetIO().Aggr), then Start(). Until the first
// reload every point passes untouched. Stop() ends the reload loop early;
// the exit signal ends it too. Process stays usable after the loop ended.
//
// Uploads go through one transport with a deadline per exchange (Timeout,
// 30 s when unset) and a bounded answer size, and end when the exit signal
// closes or the record goes; nothing is retried. Tail-sampling packets are uploaded in the
// background (UploadQueue, kTailSamplingSenders at once), so a write never
// waits on the gateway for them; a packet whose upload fails goes on to the
// feed's output as plain points; past the queue's bounds a packet is dropped,
// counted as lost ("queue_full") and warned about.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/logger.h"
#include "base/sem.h"
#include "feed/aggregate/rules.h"
#include "feed/aggr/upload_queue.h"
#include "feed/aggregate/tail_sampling.h"
#include "feed/io.h"
#include "net/http.h"

namespace qv::net {
class RoundTripper;
}
namespace qv::config {
struct Aggregator;
}

namespace qv::feed::aggr {

// Fetches one rule document from the gateway (Halvern::Pull has this form).
using PullFunction = std::function<absl::StatusOr<std::string>(std::string_view query)>;

// The upload routes.
inline constexpr std::string_view kRouteAggregate = "aggregate";
inline constexpr std::string_view kRouteTailSampling = "tail_sampling";
inline constexpr std::string_view kRouteTailSamplingConfig = "tail_sampling_config";

inline constexpr absl::Duration kReloadInterval = absl::Seconds(60);
inline constexpr absl::Duration kConfigUploadWindow = absl::Seconds(10);
inline constexpr absl::Duration kDefaultExchangeTimeout = absl::Seconds(30);
// Largest gateway answer read; longer ones fail the exchange.
inline constexpr int64_t kMaxAnswerBody = 1 << 20;
// Longest part of an answer written to the log.
inline constexpr size_t kMaxLoggedAnswer = 4096;
inline constexpr int64_t kDefaultMaxRawBodySize = 1 << 20;
inline constexpr size_t kTailSamplingSenders = 2;
inline constexpr size_t kMaxQueuedPackets = 1024;
inline constexpr int64_t kMaxQueuedPacketBytes = 64 << 20;

struct UploadKind;

using MetricTable = std::map<uint64_t, aggregate::Batchs>;
using aggregate::PacketTable;

class Aggregator : public feed::Aggregator {
 public:
  // Stored keys of [aggregator].
  std::vector<std::string> Endpoints;
  absl::Duration Timeout;  // per exchange; 0 takes kDefaultExchangeTimeout
  int64_t MaxRawBodySize = 0;
  bool UseLocalConfig = true;
  std::string LocalConfigDir;  // empty: <install>/template/aggr
  std::string LocalMetricConfigFile = "aggr.toml";
  std::string LocalTailSamplingConfigFile = "tail-sampling.toml";

  // Set by the start-up before Start.
  std::shared_ptr<gateway::Halvern> HV;
  PullFunction PullFunc;

  // Set by InitHTTP.
  std::shared_ptr<net::RoundTripper> Transport;

  // `log` replaces the "aggr" logger (tests); `exit` is the signal whose
  // closing ends the reload loop's wait (the process's exit signal by
  // default). Uploads are bounded by their exchange deadline instead.
  explicit Aggregator(std::shared_ptr<base::Logger> log = nullptr, const base::Sem* exit = nullptr);
  ~Aggregator() override;
  Aggregator(const Aggregator&) = delete;
  Aggregator& operator=(const Aggregator&) = delete;

  // The record as the main configuration holds it.
  static std::shared_ptr<Aggregator> FromConfig(const config::Aggregator& section);

  // Runs StartAggr on a thread of its own; a second call does nothing.
  void Start();
  // Ends the loop started by Start and waits for it.
  void Stop();
  // The reload loop in the calling thread, until the exit signal or Stop.
  void StartAggr();

  // One reload of both documents.
  void ReloadConfigs();

  absl::StatusOr<feed::ProcessResult> Process(point::Category cat, std::string_view source,
                                              const std::vector<point::PointRef>& pts) override;

  // Selection as Process does it, without counting or uploading.
  MetricTable PickMetric(std::string_view category, const std::vector<point::PointRef>& pts);
  PacketTable PickTrace(std::string_view source, const std::vector<point::PointRef>& pts);
  aggregate::GroupPick PickLogging(std::string_view source,
                                   const std::vector<point::PointRef>& pts);
  aggregate::GroupPick PickRUM(std::string_view source, const std::vector<point::PointRef>& pts);

  // Uploads the batches and returns the first error.
  absl::Status SendMetricBatches(const MetricTable& table);
  // Queues the packets' uploads; never waits on them.
  absl::Status SendTailSamplingPackages(const PacketTable& table);
  // For tests: waits until the queued uploads have run.
  void DrainUploads() { ts_uploads_.Drain(); }
  // Uploads the held tail-sampling configuration, at most once per 10 s.
  void SendTSConfigToHV();

  // Transport and route URLs, set up on the first call only (StartAggr
  // makes it before its first reload); afterwards they are only read.
  void InitHTTP();
  std::string GetEndpoint(uint64_t pick_key, std::string_view route) const;
  std::string DefaultToken() const;
  int64_t MaxRawBodySizeLimit() const;

  // For tests: the clock of the configuration-upload window.
  void SetClock(std::function<absl::Time()> now) { now_ = std::move(now); }
  bool MetricEnabled() const;
  bool TailSamplingEnabled() const;
  std::shared_ptr<const aggregate::TailSamplingConfigs> TailSamplingConfig() const;

 private:
  struct State {
    std::shared_ptr<const aggregate::AggregatorConfigure> metric;
    bool metric_ready = false;  // the held rule set was set up without error
    std::shared_ptr<const aggregate::TailSamplingConfigs> tail_sampling;
    bool metric_enabled = false;
    bool tail_sampling_enabled = false;
  };
  State Snapshot() const;

  void SetUpHTTP();
  void FillDefaultNames();
  void LoadMetricFile(const std::string& path, State* st);
  void LoadTailSamplingFile(const std::string& path, State* st);
  void LoadMetricPulled(const absl::StatusOr<std::string>& body, State* st);
  void LoadTailSamplingPulled(const absl::StatusOr<std::string>& body, State* st);

  // The group dimensions of one section in order, each taking what the
  // ones before it left.
  aggregate::GroupPick PickGroups(const aggregate::GroupTailSampling& section, point::Category cat,
                                  std::string_view source, const std::vector<point::PointRef>& pts,
                                  int64_t version) const;
  absl::Status SendMetricBatch(uint64_t pick_key, const aggregate::Batchs& batch);
  absl::Status SendTailSamplingPackage(uint64_t pick_key, const aggregate::DataPacket& packet);
  // The stages both uploads share, from the URL to the answer; failures
  // are logged and counted. The body goes back to the pool.
  absl::StatusOr<net::Response> Upload(const UploadKind& kind, uint64_t pick_key, std::string body,
                                       std::string_view category, int64_t n, absl::Time start,
                                       size_t batches);
  // One POST through the transport with the exchange deadline, the answer
  // body bounded; the body is handed back in *body.
  absl::StatusOr<net::Response> Exchange(const std::string& url, std::string* body,
                                         net::Headers headers) const;

  std::shared_ptr<base::Logger> Log() const { return log_.load(); }

  std::atomic<std::shared_ptr<base::Logger>> log_;
  bool own_log_ = false;
  const base::Sem* exit_;
  // Ends the exchanges in flight: on the exit signal, and when the record goes.
  std::stop_source uploads_stop_;
  std::stop_callback<std::function<void()>> stop_on_exit_;
  std::function<absl::Time()> now_ = [] { return absl::Now(); };

  mutable std::shared_mutex state_mu_;
  State state_;

  std::mutex ts_config_send_mu_;
  absl::Time last_send_time_ = absl::InfinitePast();

  std::once_flag http_once_;
  std::string aggr_url_, tail_sampling_url_, tail_sampling_config_url_;

  std::mutex loop_mu_;
  std::condition_variable loop_cv_;
  bool stop_ = false;
  std::thread loop_;

  // Last, so that its senders end before what they use goes.
  UploadQueue ts_uploads_{kTailSamplingSenders, kMaxQueuedPackets, kMaxQueuedPacketBytes};
};

// The key a logging or RUM packet is uploaded under: its group hash chained
// with its token, data type and group key (0 for null).
uint64_t TailSamplingPacketPickKey(const aggregate::DataPacket* packet);

}  // namespace qv::feed::aggr
