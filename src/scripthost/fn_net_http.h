#pragma once
// The settings of the http_request built-in, process-wide. The host sets them
// before any script runs; until then the defaults hold: internal destinations
// refused, 10 s per call, answers bounded to 32 MiB.

#include <cstdint>

#include "absl/time/time.h"
#include "net/destination_guard.h"

namespace qv::scripthost {

struct HTTPRequestSettings {
  // The function switched off: every call is null and nothing is sent.
  bool disabled = false;
  net::DestinationRules rules;
  absl::Duration timeout = absl::Seconds(10);  // the whole exchange, redirects included
  int64_t max_body_size = int64_t{32} << 20;   // after gzip decoding; larger answers are null
  // Empty: the system resolver and plain TCP connects.
  net::Resolver resolve;
  net::Connector connect;
};

// Replaces the settings and the shared transport (with its idle connections).
void SetHTTPRequestSettings(HTTPRequestSettings settings);

}  // namespace qv::scripthost
