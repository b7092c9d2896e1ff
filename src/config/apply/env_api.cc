// The groups of the HTTP API, elections and the aggregator.

#include <utility>

#include "gotext/go_duration.h"
#include "gotext/go_strconv.h"
#include "config/apply/env_loader.h"
#include "config/apply/env_values.h"
#include "config/apply/load_envs.h"

namespace qv::config {
namespace {

// A duration key whose bad values are logged as "invalid <name>: <error>"
// followed by `suffix`.
void DurationKey(const std::string& v, std::string_view name, std::string_view suffix,
                 absl::Duration& member, base::Logger& log) {
  if (v.empty()) return;
  absl::StatusOr<absl::Duration> d = gotext::ParseDuration(v);
  if (!d.ok()) {
    log.Warnf("invalid %s: %s%s", name, d.status().message(), suffix);
    return;
  }
  member = *d;
}

}  // namespace

void EnvLoader::HTTPAPI() {
  if (!cfg_.HTTPAPI) cfg_.HTTPAPI.emplace();
  APIConfig& api = *cfg_.HTTPAPI;
  if (std::string v = Get("ENV_REQUEST_RATE_LIMIT"); !v.empty()) {
    if (absl::StatusOr<double> f = gotext::ParseFloat(v); f.ok()) {
      api.RequestRateLimit = *f;
    } else {
      log_.Warnf("invalid ENV_REQUEST_RATE_LIMIT, expect int or float, got %s, ignored", v);
    }
  }
  DurationKey(Get("ENV_REQUEST_RATE_LIMIT_TTL"), "ENV_REQUEST_RATE_LIMIT_TTL", "",
              api.RequestRateLimitTTL, log_);
  if (std::string v = Get("ENV_REQUEST_RATE_LIMIT_BURST"); !v.empty()) {
    if (absl::StatusOr<int64_t> n = gotext::ParseInt(v); n.ok()) {
      api.RequestRateLimitBurst = *n;
    } else {
      log_.Warnf("invalid ENV_REQUEST_RATE_LIMIT_BURST: %s", n.status().message());
    }
  }
  Text("ENV_HTTP_LISTEN", api.Listen);
  Text("ENV_HTTP_LISTEN_SOCKET", api.ListenSocket);
  for (auto [name, member] :
       {std::pair{"ENV_HTTP_IDLE_TIMEOUT", &APIConfig::IdleTimeout},
        std::pair{"ENV_HTTP_READ_TIMEOUT", &APIConfig::ReadTimeout},
        std::pair{"ENV_HTTP_WRITE_TIMEOUT", &APIConfig::WriteTimeout},
        std::pair{"ENV_HTTP_READ_HEADER_TIMEOUT", &APIConfig::ReadHeaderTimeout}}) {
    DurationKey(Get(name), name, "", api.*member, log_);
  }
  List("ENV_HTTP_PUBLIC_APIS", api.PublicAPIs);
  List("ENV_HTTP_ALLOWED_CORS_ORIGINS", api.AllowedCORSOrigins);
  Text("ENV_RUM_ORIGIN_IP_HEADER", api.RUMOriginIPHeader);
  List("ENV_RUM_APP_ID_WHITE_LIST", api.RUMAppIDWhiteList);
  List("ENV_ALLOWED_CORS_ORIGINS", api.AllowedCORSOrigins);
  if (Present("ENV_DISABLE_404PAGE")) api.Disable404Page = true;
  if (Present("ENV_HTTP_ENABLE_TLS")) {
    if (!api.TLSConf) api.TLSConf.emplace();
    Text("ENV_HTTP_TLS_CRT", api.TLSConf->Cert);
    Text("ENV_HTTP_TLS_KEY", api.TLSConf->PrivKey);
  }
}

void EnvLoader::Election() {
  if (!Present("ENV_ENABLE_ELECTION")) return;
  if (!cfg_.Election) cfg_.Election.emplace();
  ElectionCfg& e = *cfg_.Election;
  e.Enable = true;
  if (std::string v = Get("ENV_ELECTION_NODE_WHITELIST"); !v.empty()) {
    DecodedList list = DecodeJSONList(v);
    e.NodeWhitelist = list.error ? CommaList(v) : std::move(list.items);
  }
  Text("ENV_NAMESPACE", e.Namespace);
  if (!e.Tags) e.Tags.emplace();
  if (Present("ENV_ENABLE_ELECTION_NAMESPACE_TAG")) {
    e.EnableNamespaceTag = true;
    (*e.Tags)["election_namespace"] = e.Namespace;
  }
  if (std::string v = FirstOf("ENV_GLOBAL_ELECTION_TAGS", "ENV_GLOBAL_ENV_TAGS"); !v.empty()) {
    for (auto& [k, val] : ParseGlobalTags(v, &log_)) (*e.Tags)[k] = val;
  }
}

void EnvLoader::Aggregator() {
  if (!cfg_.Aggregator) cfg_.Aggregator.emplace();
  config::Aggregator& a = *cfg_.Aggregator;
  if (std::string v = Get("ENV_AGGREGATOR_ENDPOINTS"); !v.empty()) {
    a.Endpoints = TrimmedCommaList(v, /*drop_empty=*/true);
  }
  DurationKey(Get("ENV_AGGREGATOR_TIMEOUT"), "ENV_AGGREGATOR_TIMEOUT", ", ignored", a.Timeout,
              log_);
  if (std::string v = Get("ENV_AGGREGATOR_MAX_RAW_BODY_SIZE"); !v.empty()) {
    if (absl::StatusOr<int64_t> n = gotext::ParseInt(v); n.ok() && *n > 0) {
      a.MaxRawBodySize = *n;
    } else {
      log_.Warnf("invalid ENV_AGGREGATOR_MAX_RAW_BODY_SIZE: %s, ignored", v);
    }
  }
  if (std::string v = Get("ENV_AGGREGATOR_USE_LOCAL_CONFIG"); !v.empty()) {
    if (absl::StatusOr<bool> b = gotext::ParseBool(v); b.ok()) {
      a.UseLocalConfig = *b;
    } else {
      log_.Warnf("invalid ENV_AGGREGATOR_USE_LOCAL_CONFIG: %s, ignored", b.status().message());
    }
  }
  Text("ENV_AGGREGATOR_LOCAL_CONFIG_DIR", a.LocalConfigDir);
  Text("ENV_AGGREGATOR_LOCAL_METRIC_CONFIG_FILE", a.LocalMetricConfigFile);
  Text("ENV_AGGREGATOR_LOCAL_TAIL_SAMPLING_CONFIG_FILE", a.LocalTailSamplingConfigFile);
}

}  // namespace qv::config
