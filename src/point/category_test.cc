/*
 * Pins the category table to literal values, so a changed number, name, write path or alias fails
 * here. One table drives the forward functions for values inside and just outside the enum and
 * then the reverse lookups. Separate tests cover exact matching, the set-up order, the key lists
 * of some categories and the fixed errors. The tests share no state and do not depend on order.
 */
#include "point/category.h"

#include <gtest/gtest.h>

#include "base/status.h"
#include "point/errors.h"
#include "point/keys.h"

namespace qv::point {
namespace {

struct CategoryCase {
  int value;
  std::string_view name, url, alias;
};

TEST(Category, TableRowsAndOutOfRange) {
  const CategoryCase cases[] = {
      {0, "unknown", "/v1/write/unknown", "UNKNOWN"},
      {1, "dynamic_hv", "/v1/write/dynamic_hv", "DYNAMIC_HV"},
      {2, "metrics", "/v1/write/metrics", "UNKNOWN"},
      {3, "metric", "/v1/write/metric", "M"},
      {4, "network", "/v1/write/network", "N"},
      {5, "keyevent", "/v1/write/keyevent", "E"},
      {6, "object", "/v1/write/object", "O"},
      {7, "object_change", "/v1/write/object_change", "OCH"},
      {8, "custom_object", "/v1/write/custom_object", "CO"},
      {9, "logging", "/v1/write/logging", "L"},
      {10, "tracing", "/v1/write/tracing", "T"},
      {11, "rum", "/v1/write/rum", "R"},
      {12, "security", "/v1/write/security", "S"},
      {13, "profiling", "/v1/write/profiling", "P"},
      {14, "dialtesting", "/v1/write/dialtesting", "DT"},
      {15, "execution_log", "/v1/write/siem_logging", "EL"},
      {16, "llm", "/v1/write/langfuse-v2", "LLM"},
      {17, "unknown", "/v1/write/unknown", "UNKNOWN"},
      {-1, "unknown", "/v1/write/unknown", "UNKNOWN"},
  };
  for (const auto& c : cases) {
    // The enum's underlying type is fixed as int, so casting 17 or -1 is well defined and gives a
    // value without an enumerator.
    auto cat = static_cast<Category>(c.value);
    EXPECT_EQ(String(cat), c.name) << c.value;
    EXPECT_EQ(URL(cat), c.url) << c.value;
    EXPECT_EQ(Alias(cat), c.alias) << c.value;
    // Rows 17 and -1 share the name and path of row 0, so a reverse lookup gives kUnknown rather
    // than the value they started from.
    if (c.value >= 0 && c.value <= 16) {
      EXPECT_EQ(CatString(c.name), cat);
      EXPECT_EQ(CatURL(c.url), cat);
    }
  }
}

TEST(Category, LookupsAreExact) {
  EXPECT_EQ(CatString("Logging"), Category::kUnknown);
  EXPECT_EQ(CatString("nope"), Category::kUnknown);
  EXPECT_EQ(CatURL("/v1/write/metrics"), Category::kMetricDeprecated);
  EXPECT_EQ(CatURL("/v1/write/metric"), Category::kMetric);
  // This category's path does not follow its name: siem_logging is found, while a path built from
  // execution_log is not.
  EXPECT_EQ(CatURL("/v1/write/siem_logging"), Category::kExecutionLog);
  EXPECT_EQ(CatURL("/v1/write/execution_log"), Category::kUnknown);
  EXPECT_EQ(CatURL("/v1/write/metric/"), Category::kUnknown);
}

TEST(Category, AllCategoriesOrder) {
  std::vector<int> got;
  for (auto c : AllCategories()) got.push_back(static_cast<int>(c));
  // The order is not numeric: 1 comes between 13 and 14. 0 and 2 are absent because they carry no
  // data.
  EXPECT_EQ(got, (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 1, 14, 15, 16}));
}

TEST(Category, RequiredAndDisabledKeys) {
  auto names = [](const std::vector<KeyRef>& keys) {
    std::vector<std::string> out;
    for (const auto& k : keys) out.push_back(k->Name());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names(RequiredKeys(Category::kLogging)), V{"status"});
  EXPECT_EQ(names(DisabledKeys(Category::kLogging)), (V{"source", "date"}));
  EXPECT_EQ(names(RequiredKeys(Category::kObject)), V{"name"});
  EXPECT_EQ(names(DisabledKeys(Category::kObject)), (V{"class", "date"}));
  EXPECT_TRUE(DisabledKeys(Category::kTracing).empty());
  EXPECT_EQ(*KeyStatus()->Default(), PlainValue("info"));
  EXPECT_EQ(*KeyName()->Default(), PlainValue("default"));
  // With no default, the checker would have nothing to add if this key were required and missing.
  EXPECT_FALSE(KeyTime()->Default().has_value());
}

TEST(Errors, FixedValuesAreRecognisedThroughWraps) {
  EXPECT_EQ(ErrNoFields().message(), "no fields");
  EXPECT_EQ(ErrTooSmallBuffer().message(), "too small buffer");
  EXPECT_EQ(ErrInvalidLineProtocol().message(), "invalid lineprotocol");
  EXPECT_TRUE(IsInvalidLineProtocol(base::Wrap("decode", ErrInvalidLineProtocol())));
  EXPECT_FALSE(IsNoFields(ErrTooSmallBuffer()));
  EXPECT_TRUE(IsTooSmallBuffer(ErrTooSmallBuffer()));
}

}  // namespace
}  // namespace qv::point
