/*
 * Records when the phases of one HTTP request happen, using recorders that are reused through a
 * mutex-guarded pool. GetTracer pops a recorder or makes one, sets its labels and installs hooks
 * that write into its fields; Metrics clears it and puts it back, after which the caller must not
 * touch the pointer. The hooks take no lock, so a recorder serves one request at a time.
 */
#include "net/trace.h"

#include <memory>
#include <mutex>
#include <vector>

namespace qv::net {
namespace {

std::mutex pool_mu;
std::vector<std::unique_ptr<HTTPClientTraceStat>>& Pool() {
  static auto* pool = new std::vector<std::unique_ptr<HTTPClientTraceStat>>();
  return *pool;
}

}  // namespace

// Clears the hooks in t_ too, which is why GetTracer calls AddTrace on pooled recorders as well as
// new ones.
void HTTPClientTraceStat::Reset() { *this = HTTPClientTraceStat(); }

void HTTPClientTraceStat::AddTrace() {
  // The hooks capture this, so a recorder must stay at one address; the pool moves only the owning
  // pointers.
  t_.GotConn = [this](const GotConnInfo& info) {
    is_reuse_conn = info.reused;
    is_idle = info.was_idle;
    idle_time = info.idle_time;
    if (remote_addr.empty()) remote_addr = info.remote_addr;
  };
  t_.DNSStart = [this] { dns_start = absl::Now(); };
  t_.DNSDone = [this] { dns_resolve = absl::Now() - dns_start; };
  t_.TLSHandshakeStart = [this] { tls_hs_start = absl::Now(); };
  t_.TLSHandshakeDone = [this] { tls_hs_done = absl::Now() - tls_hs_start; };
  t_.WroteHeaders = [this] { write_body_start = absl::Now(); };
  t_.WroteRequest = [this] {
    wrote_request = absl::Now();
    // With headers written at 10 ms, the request at 14 ms and the first byte at 50 ms,
    // write_body_done is 4 ms and ttfb 36 ms.
    write_body_done = wrote_request - write_body_start;
  };
  t_.ConnectStart = [this] { conn_start = absl::Now(); };
  t_.ConnectDone = [this] { conn_done = absl::Now() - conn_start; };
  t_.GotFirstResponseByte = [this] { ttfb = absl::Now() - wrote_request; };
}

HTTPClientTraceStat* GetTracer(std::string_view from, std::string_view remote_addr,
                               std::string_view url) {
  std::unique_ptr<HTTPClientTraceStat> stat;
  {
    std::lock_guard lock(pool_mu);
    if (!Pool().empty()) {
      stat = std::move(Pool().back());
      Pool().pop_back();
    }
  }
  if (!stat) stat = std::make_unique<HTTPClientTraceStat>();
  stat->from = std::string(from);
  stat->remote_addr = std::string(remote_addr);
  stat->url = std::string(url);
  stat->AddTrace();
  return stat.release();
}

void HTTPClientTraceStat::Metrics() {
  Reset();
  std::lock_guard lock(pool_mu);
  Pool().emplace_back(this);
}

}  // namespace qv::net
