#pragma once
// The request-trace metrics (quorvel_httpcli_*), registered with the process
// registry when the program starts.

namespace qv::net {

class HTTPClientTraceStat;

void PublishTraceMetrics(const HTTPClientTraceStat& stat);

}  // namespace qv::net
