/*
 * Holds the fixed list of gateway API paths and hands out one shared, read-only copy.
 */
#include "gateway/api_paths.h"

namespace qv::gateway {

const std::vector<std::string>& APIPaths() {
  // Built on the first call and never freed, so the reference stays valid even while other statics
  // are destroyed at exit. Halvern::APIRequest looks paths up by their exact text, so an entry
  // here must match the string its caller passes.
  static const auto* paths = new std::vector<std::string>{
      "/v1/write/metrics",
      "/v1/write/metric",
      "/v1/write/network",
      "/v1/write/keyevent",
      "/v1/write/object",
      "/v1/write/object_change",
      "/v1/write/custom_object",
      "/v1/write/logging",
      "/v1/write/tracing",
      "/v1/write/rum",
      "/v1/write/security",
      "/v1/write/profiling",
      "/v1/quorvel/pull",
      "/v2/logfilter/pull",
      "/v1/write/rum/replay",
      "/v1/write/heartbeat",
      "/v1/election",
      "/v1/election/heartbeat",
      "/v1/query/raw",
      "/v1/workspace",
      "/v2/list/halvern",
      "/v1/object/labels",
      "/v1/log",
      "/v1/pipeline/pull",
      "/v1/upload/profiling",
      "/v1/check/token",
      "/v1/quorvel/usage_trace",
      "/v1/ntp",
      "/v1/write/remote_job",
      "/v1/env_variable",
      "/v1/aggregate",
      "/v1/tail_sampling_config",
      "/v1/tail_sampling",
  };
  return *paths;
}

}  // namespace qv::gateway
