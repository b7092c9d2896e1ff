#pragma once
// The data categories: every queue, script store, filter and upload path of
// the system is keyed by one. Values outside the table are valid Category
// values that read as unknown.

#include <string_view>
#include <vector>

namespace qv::point {

enum class Category : int {
  kUnknown = 0,
  kDynamicHV = 1,
  kMetricDeprecated = 2,  // "metrics": recognised by its write path, carries no data
  kMetric = 3,
  kNetwork = 4,
  kKeyEvent = 5,
  kObject = 6,
  kObjectChange = 7,
  kCustomObject = 8,
  kLogging = 9,
  kTracing = 10,
  kRUM = 11,
  kSecurity = 12,
  kProfiling = 13,
  kDialTesting = 14,
  kExecutionLog = 15,
  kLLM = 16,
};

std::string_view String(Category c);  // name; "unknown" outside the table
std::string_view URL(Category c);     // write path; "/v1/write/unknown" outside the table
std::string_view Alias(Category c);   // short alias; "UNKNOWN" when there is none

Category CatString(std::string_view name);  // exact name match, else kUnknown
Category CatURL(std::string_view path);     // exact write-path match, else kUnknown

// The fifteen categories that carry data, in the order callers set them up.
const std::vector<Category>& AllCategories();

// Name and help of the metrics a point pool implementation reports under.
struct MetricDesc {
  std::string_view name;
  std::string_view help;
};
const std::vector<MetricDesc>& PointPoolMetricDescs();

}  // namespace qv::point
