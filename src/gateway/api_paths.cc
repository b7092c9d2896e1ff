#include "gateway/api_paths.h"

#include "point/category.h"

namespace qv::gateway {

const std::vector<std::string>& APIPaths() {
  static const auto* paths = [] {
    using point::Category;
    auto* p = new std::vector<std::string>();
    for (Category c :
         {Category::kMetricDeprecated, Category::kMetric, Category::kNetwork, Category::kKeyEvent,
          Category::kObject, Category::kObjectChange, Category::kCustomObject, Category::kLogging,
          Category::kTracing, Category::kRUM, Category::kSecurity, Category::kProfiling}) {
      p->emplace_back(point::URL(c));
    }
    for (const char* api : {"/v1/quorvel/pull",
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
                            "/v1/tail_sampling"}) {
      p->emplace_back(api);
    }
    return p;
  }();
  return *paths;
}

}  // namespace qv::gateway
