#pragma once
// The HTTP API's access-log line, one per request:
//
//   [HTTP] 2024/05/01 - 02:20:30 | 200 |   12.5ms |       127.0.0.1 | GET     "/v1/ping"
//
// followed by " -> <errors>" when handlers recorded any, and a line break.
// Independent of the server library: the server fills an AccessLogEntry.

#include <string>
#include <string_view>

#include "absl/time/time.h"

namespace qv::web {

struct AccessLogEntry {
  absl::Time end;  // when the request finished (printed in local time)
  int status = 0;
  absl::Duration latency;
  std::string client_ip;  // the server's idea of the peer
  // Request headers that, when not empty, replace the client in this order
  // (the last non-empty one wins).
  std::string x_forwarded_for, x_real_ip, remote_addr;
  std::string method;
  std::string path;  // with "?query" when there is one; see MaskURLToken (web/url_token_mask.h)
  std::string errors;
};

std::string RouterLogFormatter(const AccessLogEntry& entry,
                               absl::TimeZone tz = absl::LocalTimeZone());

// The standard text form of one IP address (IPv4-mapped IPv6 as IPv4), or
// "<nil>" when the text is not exactly one IP address.
std::string CanonicalIP(std::string_view text);

}  // namespace qv::web
