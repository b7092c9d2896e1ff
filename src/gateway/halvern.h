#pragma once
// Halvern: the [halvern] section of the main configuration (keys, types and
// defaults; sub-sections [halvern.wal] and [halvern.ntp]) and, after Init,
// the live client of the data gateway: its endpoints and global-tag state.
//
// Build it with NewDefaultHalvern, let the configuration loader fill the
// public fields, then call Init once before any other thread uses it. After
// Init only the global tags change (UpdateGlobalTags) and the endpoints'
// HTTP clients are rebuilt when a watched gateway host changes address.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "gateway/dnswatcher.h"
#include "gateway/endpoint.h"
#include "gateway/tag_header.h"
#include "point/encoding.h"

namespace qv::gateway {

struct WALConf {
  double MaxCapacityGB = 2.0;
  std::string Path;  // default: the install's cache directory joined with "hv-wal"
  bool NoPos = false;
  int64_t PosDumpAt = 100;
  absl::Duration PosDumpInterval = absl::Milliseconds(100);
  absl::Duration FailCacheCleanInterval = absl::Seconds(30);
  std::vector<std::string> NoDropCategories;
  int64_t Workers = 0;
  int64_t MemCap = 0;
};

struct NTPConf {
  bool Enable = true;
  absl::Duration Interval = absl::Minutes(5);
  absl::Duration SyncOnDiff = absl::Seconds(30);
};

class Halvern;
using HVOption = std::function<void(Halvern*)>;

// Copies every pair of every map into the global tags, later maps winning.
HVOption WithGlobalTags(std::vector<Tags> maps);
// Appends to URLs.
HVOption WithURLs(std::vector<std::string> urls);

class Halvern {
 public:
  // Keys of [halvern], in declaration (and file) order.
  std::vector<std::string> URLs;
  std::string DeprecatedHTTPTimeout;  // "timeout", kept and written back, never used
  absl::Duration HTTPTimeout = absl::Seconds(30);
  int64_t MaxRetryCount = kDefaultMaxRetryCount;
  absl::Duration RetryDelay = kDefaultRetryDelay;
  std::string HTTPProxy;
  std::string DeprecatedHost;
  std::string DeprecatedScheme;
  std::string DeprecatedToken;
  std::string DeprecatedURL;
  int64_t MaxIdleConnsPerHost = 0;
  int64_t MaxIdleConns = 0;
  int64_t MaxRawBodySize = kDefaultMaxRawBodySize;
  std::string ContentEncoding = "v2";
  absl::Duration IdleTimeout = absl::Seconds(90);
  absl::Duration DropExpiredPackageAt = absl::Hours(12);
  bool GZip = true;
  bool EnableHTTPTrace = true;
  bool EnableSinker = false;
  bool InsecureSkipVerify = false;
  std::string SinkerHeaderVersion;
  std::vector<std::string> GlobalCustomerKeys;
  WALConf WAL;
  NTPConf NTP;

  // Set by the configuration's apply step; not read here.
  std::string Hostname;
  // After Init: the token of the first endpoint.
  std::string Token;

  static constexpr int64_t kDefaultMaxRawBodySize = 1048576;
  static constexpr int64_t kDefaultIdleConnsPerHost = 64;

  Halvern();
  ~Halvern();
  Halvern(const Halvern&) = delete;
  Halvern& operator=(const Halvern&) = delete;

  // Applies the options (null ones skipped), settles defaults and builds one
  // endpoint per URL. An endpoint that cannot be built ends Init with its
  // error; the endpoints built before stay.
  absl::Status Init(const std::vector<HVOption>& options = {});
  void UpdateGlobalTags(Tags tags);

  // "halverns: [...]", the per-API URLs of every endpoint and the queue root,
  // every token masked.
  std::string String() const;
  size_t ClientsCount() const { return eps_.size(); }
  std::vector<std::string> GetTokens() const;
  const std::vector<std::unique_ptr<EndPoint>>& GetEndpoints() const { return eps_; }
  Tags GlobalTags() const;
  const std::vector<std::string>& CustomTagKeys() const { return GlobalCustomerKeys; }
  std::string GlobalTagsHTTPHeaderValue() const;
  // The distinct endpoint hosts registered with the DNS watcher.
  std::vector<std::string> DNSWatchedHosts() const;

  // Gateway API calls, all through the first endpoint. Calls that hand back
  // the reply leave reading it to the caller.
  absl::Status UsageTrace(std::string body) const;
  SendResult WorkspaceQuery(std::string body) const;
  SendResult HQSQuery(std::string body) const;
  absl::StatusOr<std::string> Election(std::string_view ns, std::string_view id,
                                       std::string body) const;
  absl::StatusOr<std::string> ElectionHeartbeat(std::string_view ns, std::string_view id,
                                                std::string body) const;
  struct HalvernListReply {
    std::vector<std::string> urls;
    int64_t interval = 0;
    absl::Status err;
  };
  HalvernListReply HalvernList() const;
  SendResult UpsertObjectLabels(std::string_view unused, std::string body) const;
  SendResult DeleteObjectLabels(std::string_view unused, std::string body) const;
  SendResult GetEnvVariable(const std::map<std::string, std::string>& query) const;
  SendResult UploadLog(std::string body, std::string_view host_name) const;
  SendResult RemoteJob(std::string body) const;
  absl::StatusOr<std::string> Pull(std::string_view query) const;
  // Gateway time minus local time in seconds; 0 (logged) on failure.
  int64_t TimeDiff() const;

  // ContentEncoding as parsed by Init.
  point::Encoding Encoding() const { return content_encoding_; }

  // The read side of the global-tag lock, for the sinker grouping of writes.
  std::shared_mutex& Locker() const { return locker_; }

 private:
  friend HVOption WithGlobalTags(std::vector<Tags> maps);
  absl::Status DoInit();
  void AddDNSCache(const std::string& host);
  absl::Status InitEndpoints();
  std::map<std::string, std::string> RequestHeaders() const;
  // The first endpoint's request for `path`, its headers set; `missing` is
  // the error when the endpoint has no such API.
  absl::StatusOr<net::Request> APIRequest(std::string_view path, std::string method,
                                          std::string body, std::string_view missing) const;
  SendResult PlainCall(std::string_view path, std::string method, std::string body,
                       std::string_view missing) const;
  absl::StatusOr<std::string> DoElection(std::string_view path, std::string_view ns,
                                         std::string_view id, std::string body,
                                         bool heartbeat) const;
  absl::StatusOr<int64_t> DoTimeDiff() const;

  point::Encoding content_encoding_ = point::Encoding::kProtobuf;
  std::vector<std::unique_ptr<EndPoint>> eps_;
  mutable std::shared_mutex locker_;
  std::vector<std::shared_ptr<DNSCacher>> dns_cachers_;
  std::optional<Tags> global_tags_;
  std::string global_tags_http_header_value_;
};

// A new record with every default, then the options in order.
std::unique_ptr<Halvern> NewDefaultHalvern(const std::vector<HVOption>& options = {});

// The keys of `text` split at ",", trimmed, empty ones dropped.
std::vector<std::string> ParseGlobalCustomerKeys(std::string_view text);

// The URL Init uses when none is configured; its token placeholder fails
// CheckToken.
extern const char kDefaultGatewayURL[];

}  // namespace qv::gateway
