/*
 * Supplies the default settings of the HTTP transport. NewOptions fills a fresh Options with them,
 * while EffectiveOptions copies a caller's Options and fills in what was left unset. Both draw on
 * the same constants, and both take the per-host idle limit from the thread count at the time of
 * the call.
 */
#include "net/options.h"

#include <filesystem>

#include "net/dial.h"

namespace qv::net {
namespace {

constexpr absl::Duration kDialTimeout = absl::Seconds(30);
constexpr absl::Duration kDialKeepAlive = absl::Seconds(90);
constexpr int64_t kMaxIdleConns = 100;
constexpr absl::Duration kIdleConnTimeout = absl::Seconds(90);
constexpr absl::Duration kTLSHandshakeTimeout = absl::Seconds(10);
constexpr absl::Duration kExpectContinueTimeout = absl::Seconds(1);

// A negative duration counts as unset too: -1 s gives def.
absl::Duration OrDefault(absl::Duration d, absl::Duration def) {
  return d <= absl::ZeroDuration() ? def : d;
}

}  // namespace

int64_t LiveTaskCount() {
  std::error_code ec;
  int64_t n = 0;
  // Each entry of this directory is one thread. A failure to open or step ends the loop through ec
  // instead of throwing, and the count so far is used.
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n < 1 ? 1 : n;
}

Options NewOptions() {
  Options o;
  o.DialTimeout = kDialTimeout;
  o.DialKeepAlive = kDialKeepAlive;
  o.MaxIdleConns = kMaxIdleConns;
  o.MaxIdleConnsPerHost = LiveTaskCount();
  o.IdleConnTimeout = kIdleConnTimeout;
  o.TLSHandshakeTimeout = kTLSHandshakeTimeout;
  o.ExpectContinueTimeout = kExpectContinueTimeout;
  return o;
}

Options EffectiveOptions(const Options& options) {
  Options o = options;
  o.DialTimeout = OrDefault(o.DialTimeout, kDialTimeout);
  o.DialKeepAlive = OrDefault(o.DialKeepAlive, kDialKeepAlive);
  // Must follow the two lines above, since the plain dialer is built with the settled durations.
  if (!o.DialContext) o.DialContext = PlainDialer(o.DialTimeout, o.DialKeepAlive);
  if (o.MaxIdleConns == 0) o.MaxIdleConns = kMaxIdleConns;
  if (o.MaxIdleConnsPerHost == 0) o.MaxIdleConnsPerHost = LiveTaskCount();
  o.IdleConnTimeout = OrDefault(o.IdleConnTimeout, kIdleConnTimeout);
  o.TLSHandshakeTimeout = OrDefault(o.TLSHandshakeTimeout, kTLSHandshakeTimeout);
  o.ExpectContinueTimeout = OrDefault(o.ExpectContinueTimeout, kExpectContinueTimeout);
  if (o.MaxResponseBodySize <= 0) o.MaxResponseBodySize = kDefaultMaxResponseBodySize;
  return o;
}

}  // namespace qv::net
