/*
 * Turns the loaded configuration record into the settings the HTTP server starts with.
 * APIOptionsFromConfig starts from default options and overlays the API section;
 * ServerConfFromConfig calls it, adds the logging, token and secret settings, and builds the
 * request limiter from the finished options. The secret is the one value taken from the
 * configuration file on disk instead of the record.
 */
#include "httpapi/agent_conf.h"

#include <utility>

#include "base/install_paths.h"
#include "toml++/toml.h"

namespace qv::httpapi {
namespace {

// A negative duration is treated like zero: the default already in the target stays.
void SetIfPositive(absl::Duration from, absl::Duration* to) {
  if (from > absl::ZeroDuration()) *to = from;
}

}  // namespace

APIOptions APIOptionsFromConfig(const config::APIConfig& api) {
  APIOptions o;
  if (!api.Listen.empty()) o.listen = api.Listen;
  o.listen_socket = api.ListenSocket;
  SetIfPositive(api.ReadTimeout, &o.read_timeout);
  SetIfPositive(api.ReadHeaderTimeout, &o.read_header_timeout);
  SetIfPositive(api.WriteTimeout, &o.write_timeout);
  SetIfPositive(api.IdleTimeout, &o.idle_timeout);
  o.disable_404page = api.Disable404Page;
  o.disable_whitelist = api.DisableWhitelist;
  // An absent list becomes an empty one.
  o.public_apis = api.PublicAPIs.value_or(config::StringList{});
  o.allowed_cors_origins = api.AllowedCORSOrigins.value_or(config::StringList{});
  o.rum_origin_ip_header = api.RUMOriginIPHeader;
  o.rum_app_id_white_list = api.RUMAppIDWhiteList.value_or(config::StringList{});
  o.request_rate_limit = api.RequestRateLimit;
  SetIfPositive(api.RequestRateLimitTTL, &o.request_rate_limit_ttl);
  o.request_rate_limit_burst = static_cast<int>(api.RequestRateLimitBurst);
  if (api.MaxBodyBytesTotal > 0) o.max_body_bytes_total = api.MaxBodyBytesTotal;
  if (api.TLSConf) {
    // Passed on even when the files are missing: the server then keeps
    // retrying rather than serving a TLS listener in the clear.
    o.tls_cert = api.TLSConf->Cert;
    o.tls_privkey = api.TLSConf->PrivKey;
  }
  return o;
}

std::string ZCXSecretFromFile(const std::string& path) {
  try {
    toml::table t = toml::parse_file(path);
    // A missing section or key, or a value that is not a string, gives the empty string: secret =
    // 5 yields "".
    return t["zcx"]["secret"].value_or(std::string());
  } catch (const toml::parse_error&) {
    return "";
  }
}

HttpServerConf ServerConfFromConfig(std::shared_ptr<const config::Config> cfg,
                                    std::string install_dir) {
  HttpServerConf conf;
  conf.install_dir = std::move(install_dir);
  if (cfg->HTTPAPI) conf.api = APIOptionsFromConfig(*cfg->HTTPAPI);
  // Either the section's flag or the older top-level one is enough to turn the page off. This
  // follows the line above because that assignment replaces all of conf.api.
  conf.api.disable_404page = conf.api.disable_404page || cfg->Disable404PageDeprecated;
  if (cfg->Logging) {
    conf.access_log = cfg->Logging->AccessLog;
    if (cfg->Logging->Rotate > 0) conf.access_log_rotate_mb = static_cast<int>(cfg->Logging->Rotate);
  }
  if (cfg->Halvern) {
    // The lambda holds its own shared reference to the record, so tokens can be asked for long
    // after this function returns, and they are fetched anew on each call.
    conf.gateway_tokens = [cfg] { return cfg->Halvern->GetTokens(); };
  }
  conf.zcx_secret = ZCXSecretFromFile(base::InstallLayout::For(conf.install_dir).MainConfPath);
  conf.req_limiter = LimiterFromOptions(conf.api);
  // Moved last, because the lines above still read through cfg.
  conf.main_config = std::move(cfg);
  return conf;
}

}  // namespace qv::httpapi
