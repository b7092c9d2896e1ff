#pragma once
// The settings every HTTP client and transport of the code base is made from.
// A zero duration or count takes the default the transport applies (see
// EffectiveOptions). Proxies come from ProxyURL only: the environment's proxy
// variables are never consulted.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/logger.h"
#include "net/http.h"
#include "net/tls_config.h"
#include "web/url.h"

namespace qv::net {

inline constexpr int64_t kDefaultMaxResponseBodySize = 64 << 20;

struct Options {
  absl::Duration DialTimeout;
  absl::Duration DialKeepAlive;
  int64_t MaxIdleConns = 0;
  int64_t MaxIdleConnsPerHost = 0;
  absl::Duration MockedDelay;
  absl::Duration IdleConnTimeout;
  absl::Duration TLSHandshakeTimeout;
  absl::Duration ExpectContinueTimeout;
  std::optional<web::URL> ProxyURL;
  DialFunc DialContext;
  std::optional<TLSSettings> TLSClientConfig;
  bool NullTransport = false;
  std::shared_ptr<base::Logger> Logger;
  // Largest answer body a request accepts unless it names its own bound
  // (0: kDefaultMaxResponseBodySize).
  int64_t MaxResponseBodySize = 0;
};

// 30 s connect, 90 s keep-alive, 100 idle connections, per host the number of
// live threads of the process, 90 s idle time-out, 10 s TLS handshake, 1 s
// expect-continue.
Options NewOptions();

// The options a transport runs with: every zero value replaced by its default
// (a negative MaxIdleConns is kept: no overall idle limit), the plain dialer
// when no dial function is given.
Options EffectiveOptions(const Options& options);

// Threads of this process now, at least 1.
int64_t LiveTaskCount();

}  // namespace qv::net
