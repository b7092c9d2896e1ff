/*
 * Turns the fields of one request's recorder into observations on a fixed set of counters and
 * summaries. The set is built and registered once, inside Metrics(), which start-up code and
 * PublishTraceMetrics both go through, so whichever runs first creates it. Publishing only reads
 * the recorder.
 */
#include "net/trace_metrics.h"

#include "metrics/registry.h"
#include "net/trace.h"

namespace qv::net {
namespace {

// Filled by position in Metrics(), so the order here must match the initialiser there: the six
// summaries share a type, and swapping two would compile yet report under the wrong names.
struct TraceMetrics {
  metrics::CounterVec* tcp_conn;
  metrics::CounterVec* reused_from_idle;
  metrics::SummaryVec* idle_time;
  metrics::SummaryVec* dns_cost;
  metrics::SummaryVec* tls_handshake;
  metrics::SummaryVec* connect_cost;
  metrics::SummaryVec* body_cost;
  metrics::SummaryVec* first_byte_cost;
};

metrics::Opts Opt(std::string name, std::string help, std::vector<std::string> labels) {
  return {.Namespace = "quorvel",
          .Subsystem = "httpcli",
          .Name = std::move(name),
          .Help = std::move(help),
          .Labels = std::move(labels)};
}

const TraceMetrics& Metrics() {
  static const TraceMetrics* m = [] {
    metrics::Opts first_byte =
        Opt("got_first_resp_byte_cost_seconds", "Got first response byte cost", {"from", "url"});
    // Set on a named variable because Opt leaves MaxAge at its default, which the other summaries
    // keep.
    first_byte.MaxAge = absl::Minutes(10);
    auto* t = new TraceMetrics{
        metrics::NewCounterVec(
            Opt("tcp_conn_total", "HTTP TCP connection count", {"from", "remote", "type"})),
        metrics::NewCounterVec(
            Opt("conn_reused_from_idle_total", "HTTP connection reused from idle count", {"from"})),
        metrics::NewSummaryVec(
            Opt("conn_idle_time_seconds", "HTTP connection idle time", {"from"})),
        metrics::NewSummaryVec(Opt("dns_cost_seconds", "HTTP DNS cost", {"from"})),
        metrics::NewSummaryVec(Opt("tls_handshake_seconds", "HTTP TLS handshake cost", {"from"})),
        metrics::NewSummaryVec(Opt("http_connect_cost_seconds", "HTTP connect cost", {"from"})),
        metrics::NewSummaryVec(
            Opt("http_body_cost_seconds", "HTTP body transfer cost", {"from", "url"})),
        metrics::NewSummaryVec(first_byte),
    };
    metrics::MustRegister({t->tcp_conn, t->reused_from_idle, t->idle_time, t->dns_cost,
                           t->tls_handshake, t->connect_cost, t->body_cost, t->first_byte_cost});
    return t;
  }();
  return *m;
}

// Registered as the program starts, so that the families exist before the
// first request.
[[maybe_unused]] const bool kRegistered = (Metrics(), true);

// The metric names promise seconds: 250 ms is observed as 0.25.
double Seconds(absl::Duration d) { return absl::ToDoubleSeconds(d); }

}  // namespace

void PublishTraceMetrics(const HTTPClientTraceStat& s) {
  const TraceMetrics& m = Metrics();
  // Label values are matched by position to the names given to Opt. A phase that was skipped is
  // still observed, as 0: one 30 ms lookup followed by two requests on the pooled connection gives
  // 0.03, 0 and 0.
  m.dns_cost->WithLabelValues({s.from})->Observe(Seconds(s.dns_resolve));
  m.tls_handshake->WithLabelValues({s.from})->Observe(Seconds(s.tls_hs_done));
  m.connect_cost->WithLabelValues({s.from})->Observe(Seconds(s.conn_done));
  m.body_cost->WithLabelValues({s.from, s.url})->Observe(Seconds(s.write_body_done));
  m.first_byte_cost->WithLabelValues({s.from, s.url})->Observe(Seconds(s.ttfb));
  m.idle_time->WithLabelValues({s.from})->Observe(Seconds(s.idle_time));
  m.tcp_conn->WithLabelValues({s.from, s.remote_addr, s.is_reuse_conn ? "reused" : "created"})
      ->Inc();
  // Counted only for connections that had been idle, whereas idle_time above also takes a 0 for
  // each new connection.
  if (s.is_idle) m.reused_from_idle->WithLabelValues({s.from})->Inc();
}

}  // namespace qv::net
