/*
 * Maps a category to its name, write path and alias, and finds it again by name or path. One table
 * holds the three texts, indexed by the enum value, so its row order must match the enum. Lookups
 * by category index it directly, the reverse ones scan it, and what does not match ends as
 * unknown.
 */
#include "point/category.h"

namespace qv::point {

namespace {

struct CategoryRow {
  std::string_view name;
  std::string_view url;
  std::string_view alias;
};

// Indexed by the category value.
constexpr CategoryRow kCategories[] = {
    {"unknown", "/v1/write/unknown", "UNKNOWN"},
    {"dynamic_hv", "/v1/write/dynamic_hv", "DYNAMIC_HV"},
    {"metrics", "/v1/write/metrics", "UNKNOWN"},
    {"metric", "/v1/write/metric", "M"},
    {"network", "/v1/write/network", "N"},
    {"keyevent", "/v1/write/keyevent", "E"},
    {"object", "/v1/write/object", "O"},
    {"object_change", "/v1/write/object_change", "OCH"},
    {"custom_object", "/v1/write/custom_object", "CO"},
    {"logging", "/v1/write/logging", "L"},
    {"tracing", "/v1/write/tracing", "T"},
    {"rum", "/v1/write/rum", "R"},
    {"security", "/v1/write/security", "S"},
    {"profiling", "/v1/write/profiling", "P"},
    {"dialtesting", "/v1/write/dialtesting", "DT"},
    {"execution_log", "/v1/write/siem_logging", "EL"},
    {"llm", "/v1/write/langfuse-v2", "LLM"},
};
constexpr int kCategoryCount = sizeof(kCategories) / sizeof(kCategories[0]);

const CategoryRow& Row(Category c) {
  int v = static_cast<int>(c);
  // A cast can put other integers into a Category. The table has 17 rows, so -1 and 17 lie outside
  // it and get row 0, "unknown".
  return (v >= 0 && v < kCategoryCount) ? kCategories[v] : kCategories[0];
}

}  // namespace

std::string_view String(Category c) { return Row(c).name; }
std::string_view URL(Category c) { return Row(c).url; }
std::string_view Alias(Category c) { return Row(c).alias; }

Category CatString(std::string_view name) {
  for (int i = 0; i < kCategoryCount; i++) {
    // Compares the exact name, not the alias: "metric" is found in row 3, while "M" gives
    // kUnknown.
    if (kCategories[i].name == name) return static_cast<Category>(i);
  }
  return Category::kUnknown;
}

Category CatURL(std::string_view path) {
  for (int i = 0; i < kCategoryCount; i++) {
    // Needs the stored path, as it does not always follow from the name: execution_log uses
    // "/v1/write/siem_logging".
    if (kCategories[i].url == path) return static_cast<Category>(i);
  }
  return Category::kUnknown;
}

// Listed by hand, so a new table row does not appear here by itself. It holds 15 of the 17 rows,
// without "unknown" and "metrics", and in an order of its own.
const std::vector<Category>& AllCategories() {
  static const std::vector<Category> all = {
      Category::kMetric,       Category::kNetwork,      Category::kKeyEvent,  Category::kObject,
      Category::kObjectChange, Category::kCustomObject, Category::kLogging,   Category::kTracing,
      Category::kRUM,          Category::kSecurity,     Category::kProfiling, Category::kDynamicHV,
      Category::kDialTesting,  Category::kExecutionLog, Category::kLLM,
  };
  return all;
}

const std::vector<MetricDesc>& PointPoolMetricDescs() {
  static const std::vector<MetricDesc> descs = {
      {"pointpool_reserved_capacity", "Reserved capacity of the pool"},
      {"pointpool_chan_get_total", "Get count from reserved channel"},
      {"pointpool_chan_put_total", "Put count to reserved channel"},
      {"pointpool_pool_get_total", "Get count from reserved channel"},
      {"pointpool_pool_put_total", "Put count to reserved channel"},
      {"pointpool_malloc_total", "New object malloc from pool"},
      {"pointpool_escaped_total", "Points that not comes from pool"},
  };
  return descs;
}

}  // namespace qv::point
