// Uploading the held tail-sampling configuration to the gateway, after each
// reload and when the gateway answers a packet with 412; at most one attempt
// per 10 s, failed ones included.

#include "absl/strings/str_format.h"
#include "feed/aggr/aggregator.h"
#include "feed/aggr/send_stats.h"
#include "net/cli.h"

namespace qv::feed::aggr {

void Aggregator::SendTSConfigToHV() {
  // Held through the whole exchange. When several upload workers get a 412 together, the later
  // ones wait here and then find the attempt just made, so they stop at the throttle.
  std::lock_guard<std::mutex> send_lock(ts_config_send_mu_);
  State st = Snapshot();
  if (!st.tail_sampling_enabled || !st.tail_sampling) {
    Log()->Debugf("skip sending tail sampling config: disabled");
    return;
  }
  const absl::Time now = now_();
  // InfinitePast means that no attempt was made yet. The comparison is strict, so an attempt
  // exactly one window after the last goes ahead.
  if (last_send_time_ != absl::InfinitePast() && now - last_send_time_ < kConfigUploadWindow) {
    Log()->Debugf("skip sending tail sampling config: throttled");
    return;
  }
  auto fail = [&](std::string_view reason) { RecordSendFailed("config", "config", reason); };
  absl::StatusOr<std::string> body = st.tail_sampling->MarshalJSON();
  if (!body.ok()) {
    Log()->Errorf("marshal tail sampling config failed: %s", body.status().message());
    return fail("marshal");
  }
  // The fixed key sends the configuration to one endpoint: with two configured, 1 % 2 picks the
  // second. The header below carries the same key.
  std::string url = GetEndpoint(1, kRouteTailSamplingConfig);
  if (url.empty()) {
    Log()->Errorf("tail sampling config endpoint is empty");
    return fail("transport");
  }
  if (!Transport) {
    Log()->Errorf("send tail sampling config failed: transport is nil");
    return fail("transport");
  }
  // Set before the exchange, so a network or server failure also uses up the window. The failures
  // above return earlier and leave the next call free to try at once.
  last_send_time_ = now;
  const absl::Time start = absl::Now();
  absl::StatusOr<net::Response> resp = Exchange(url, &*body, {{"Orlume-Pick-Key", "1"}});
  RecordSendLatency("config", "config", absl::Now() - start);
  if (!resp.ok()) {
    Log()->Errorf("send tail sampling config failed: %s", resp.status().message());
    return fail("network");
  }
  if (resp->status_code < 200 || resp->status_code > 299) {
    Log()->Errorf("send tail sampling config got unexpected status=%d", resp->status_code);
    return fail("server");
  }
  Log()->Debugf("send tail sampling config success: status=%d", resp->status_code);
  RecordSendSuccess("config", "config");
}

}  // namespace qv::feed::aggr
