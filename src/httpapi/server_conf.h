#pragma once
// The settings of one server start. APIOptions carries what the server reads
// of the [http_api] section (key names in the comments); the agent's start-up
// maps the configuration onto it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "base/install_paths.h"

namespace qv::config {
struct Config;
}

namespace qv::httpapi {

class RequestLimiter;

struct APIOptions {
  std::string listen = "localhost:9529";                     // listen
  std::string listen_socket;                                 // listen_socket ("": none)
  absl::Duration read_timeout = absl::Seconds(30);           // http_read_timeout
  absl::Duration read_header_timeout = absl::Seconds(30);    // http_read_head_timeout
  absl::Duration write_timeout = absl::Seconds(30);          // http_write_timeout
  absl::Duration idle_timeout = absl::Seconds(60);           // http_idle_timeout
  bool disable_404page = false;                              // disable_404page
  bool disable_whitelist = false;                            // disable_whitelist
  std::vector<std::string> public_apis;                      // public_apis
  std::vector<std::string> allowed_cors_origins;             // allowed_cors_origins
  std::string rum_origin_ip_header;                          // rum_origin_ip_header
  std::vector<std::string> rum_app_id_white_list;            // rum_app_id_white_list
  double request_rate_limit = 100;                           // request_rate_limit (<= 0: none)
  absl::Duration request_rate_limit_ttl = absl::Minutes(1);  // request_rate_limit_ttl
  int request_rate_limit_burst = 0;  // request_rate_limit_burst (0: the rate)
  std::string tls_cert;              // tls.cert
  std::string tls_privkey;           // tls.privkey
  // Request bodies over this size are refused with 413 before they are read.
  int64_t max_body_bytes = 64 << 20;
  // The body budget: what all request bodies being read, decompressed or
  // decoded may hold together in this process (never less than
  // max_body_bytes); past it requests get 503. 0: web::DefaultBodyBudget().
  int64_t max_body_bytes_total = 0;
  // The request line and header fields together; past it 431.
  int64_t max_header_bytes = 1 << 20;
  // Permission bits of the unix socket: its peers count as loopback clients.
  uint32_t socket_mode = 0660;

  bool TLSConfigured() const { return !tls_cert.empty() || !tls_privkey.empty(); }
};

struct HttpServerConf {
  // The agent's install root: conf.d, data and pipeline directories lie under
  // it.
  std::string install_dir = base::InstallDir();
  std::string access_log;  // "stdout", a file path, or "" for none
  int access_log_rotate_mb = 32;
  bool release_mode = true;
  APIOptions api;
  // The gateway endpoints' tokens in endpoint order; unset: no gateway client.
  std::function<std::vector<std::string>()> gateway_tokens;
  // The main configuration of this start, for the remote-control
  // descriptor; unset: none.
  std::shared_ptr<const config::Config> main_config;
  // The remote-control secret the /v1/zcx routes require; "": those routes
  // refuse every request.
  std::string zcx_secret;
  // Limiter of the built-in routes; nullptr: unlimited.
  std::shared_ptr<RequestLimiter> req_limiter;
};

// The limiter the [http_api] rate keys describe, or nullptr when the rate is
// not positive.
std::shared_ptr<RequestLimiter> LimiterFromOptions(const APIOptions& api);

}  // namespace qv::httpapi
