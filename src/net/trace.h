#pragma once
// Per-request trace recorders. GetTracer takes a recorder from a process-wide
// pool with its labels set; the caller attaches Trace() to one request and,
// once the request has ended whatever its outcome, calls Metrics() exactly
// once, which publishes the timings and hands the recorder back to the pool.
// Phases a request never reached (a pooled connection needs no lookup,
// connect or handshake) stay at 0.

#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "net/http.h"

namespace qv::net {

class HTTPClientTraceStat {
 public:
  const ClientTrace* Trace() const { return &t_; }
  void Metrics();

  std::string from = "-";
  std::string remote_addr = "-";
  std::string url = "-";
  bool is_reuse_conn = false;
  bool is_idle = false;
  absl::Duration idle_time;
  absl::Time dns_start = absl::UnixEpoch();
  absl::Duration dns_resolve;
  absl::Time tls_hs_start = absl::UnixEpoch();
  absl::Duration tls_hs_done;
  absl::Time write_body_start = absl::UnixEpoch();
  absl::Duration write_body_done;
  absl::Time conn_start = absl::UnixEpoch();
  absl::Duration conn_done;
  absl::Time wrote_request = absl::UnixEpoch();
  absl::Duration ttfb;

 private:
  friend HTTPClientTraceStat* GetTracer(std::string_view, std::string_view, std::string_view);
  void Reset();
  void AddTrace();

  ClientTrace t_;
};

// An empty remote_addr is filled from the connection's peer address.
HTTPClientTraceStat* GetTracer(std::string_view from, std::string_view remote_addr,
                               std::string_view url);

}  // namespace qv::net
