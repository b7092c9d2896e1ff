#pragma once
// The two enumerations of the point wire schema. Both are 32-bit signed and
// may hold numbers without a name (a Field's metric type travels on as read);
// the text form of such a number is its decimal value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::point {

// Kind letters of key sets; the letters I..A are those of a Field's value.
enum class KeyType : int32_t { X = 0, I = 1, U = 2, F = 3, B = 4, D = 5, NIL = 6, S = 7, A = 8 };

enum class MetricType : int32_t {
  UNSPECIFIED = 0,
  COUNT = 1,
  RATE = 2,
  GAUGE = 3,
  SUM_DELTA = 10,
  SUM_CUMULATIVE = 11,
  SUMMARY_COUNT = 12,
  SUMMARY_SUM = 13,
  SUMMARY_QUANTILE = 14,
  HISTOGRAM_MAX = 20,
  HISTOGRAM_MIN = 21,
  HISTOGRAM_COUNT = 22,
  HISTOGRAM_SUM = 23,
  HISTOGRAM_BUCKET_COUNTS = 24,
  HISTOGRAM_BUCKET_BOUNDS = 25,
  EXPONENTIAL_HISTOGRAM_MAX = 30,
  EXPONENTIAL_HISTOGRAM_MIN = 31,
  EXPONENTIAL_HISTOGRAM_COUNT = 32,
  EXPONENTIAL_HISTOGRAM_SUM = 33,
  EXPONENTIAL_HISTOGRAM_AVG = 34,
  EXPONENTIAL_HISTOGRAM_SCALE = 35,
  EXPONENTIAL_HISTOGRAM_ZERO_COUNT = 36,
  EXPONENTIAL_HISTOGRAM_POS_OFFSET = 37,
  EXPONENTIAL_HISTOGRAM_POS_BUCKET_COUNTS = 38,
  EXPONENTIAL_HISTOGRAM_NEG_OFFSET = 39,
  EXPONENTIAL_HISTOGRAM_NEG_BUCKET_COUNTS = 40,
  EXPONENTIAL_HISTOGRAM_FLAGS = 41,
  EXPONENTIAL_HISTOGRAM_START_TIME = 42,
};

// Name from the name table, else the decimal number.
std::string String(KeyType t);
std::string String(MetricType t);

// Value tables: the number of a name, or none.
std::optional<KeyType> KeyTypeValue(std::string_view name);
std::optional<MetricType> MetricTypeValue(std::string_view name);

}  // namespace qv::point
