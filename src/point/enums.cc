/*
 * Converts the two wire enumerations to names and back by searching constant tables from the
 * front. The public functions only pick the table; two templates shared by both enumerations do
 * the search. Numbers without a name are still printable, but their decimal text is not accepted
 * on the way back.
 */
#include "point/enums.h"

#include <utility>

namespace qv::point {

namespace {

// Number and name are stored together because MetricType has gaps, such as 3 to 10, so a row's
// position says nothing about its value.
template <typename E>
struct EnumRow {
  E value;
  std::string_view name;
};

constexpr EnumRow<KeyType> kKeyTypes[] = {
    {KeyType::X, "X"},     {KeyType::I, "I"}, {KeyType::U, "U"},
    {KeyType::F, "F"},     {KeyType::B, "B"}, {KeyType::D, "D"},
    {KeyType::NIL, "NIL"}, {KeyType::S, "S"}, {KeyType::A, "A"},
};

// Takes the name from the enumerator's own spelling, so the two cannot drift apart.
#define QV_ROW(n) \
  { MetricType::n, #n }
constexpr EnumRow<MetricType> kMetricTypes[] = {
    QV_ROW(UNSPECIFIED),
    QV_ROW(COUNT),
    QV_ROW(RATE),
    QV_ROW(GAUGE),
    QV_ROW(SUM_DELTA),
    QV_ROW(SUM_CUMULATIVE),
    QV_ROW(SUMMARY_COUNT),
    QV_ROW(SUMMARY_SUM),
    QV_ROW(SUMMARY_QUANTILE),
    QV_ROW(HISTOGRAM_MAX),
    QV_ROW(HISTOGRAM_MIN),
    QV_ROW(HISTOGRAM_COUNT),
    QV_ROW(HISTOGRAM_SUM),
    QV_ROW(HISTOGRAM_BUCKET_COUNTS),
    QV_ROW(HISTOGRAM_BUCKET_BOUNDS),
    QV_ROW(EXPONENTIAL_HISTOGRAM_MAX),
    QV_ROW(EXPONENTIAL_HISTOGRAM_MIN),
    QV_ROW(EXPONENTIAL_HISTOGRAM_COUNT),
    QV_ROW(EXPONENTIAL_HISTOGRAM_SUM),
    QV_ROW(EXPONENTIAL_HISTOGRAM_AVG),
    QV_ROW(EXPONENTIAL_HISTOGRAM_SCALE),
    QV_ROW(EXPONENTIAL_HISTOGRAM_ZERO_COUNT),
    QV_ROW(EXPONENTIAL_HISTOGRAM_POS_OFFSET),
    QV_ROW(EXPONENTIAL_HISTOGRAM_POS_BUCKET_COUNTS),
    QV_ROW(EXPONENTIAL_HISTOGRAM_NEG_OFFSET),
    QV_ROW(EXPONENTIAL_HISTOGRAM_NEG_BUCKET_COUNTS),
    QV_ROW(EXPONENTIAL_HISTOGRAM_FLAGS),
    QV_ROW(EXPONENTIAL_HISTOGRAM_START_TIME),
};
#undef QV_ROW

// The array reference lets the compiler deduce the row count. MetricType 4 has no row and comes
// out as "4".
template <typename E, size_t N>
std::string NameOf(const EnumRow<E> (&rows)[N], E v) {
  for (const auto& r : rows) {
    if (r.value == v) return std::string(r.name);
  }
  return std::to_string(static_cast<int32_t>(v));
}

// Names must match exactly, case included: "GAUGE" gives 3, while "gauge" and "3" give none.
template <typename E, size_t N>
std::optional<E> ValueOf(const EnumRow<E> (&rows)[N], std::string_view name) {
  for (const auto& r : rows) {
    if (r.name == name) return r.value;
  }
  return std::nullopt;
}

}  // namespace

std::string String(KeyType t) { return NameOf(kKeyTypes, t); }
std::string String(MetricType t) { return NameOf(kMetricTypes, t); }
std::optional<KeyType> KeyTypeValue(std::string_view name) { return ValueOf(kKeyTypes, name); }
std::optional<MetricType> MetricTypeValue(std::string_view name) {
  return ValueOf(kMetricTypes, name);
}

}  // namespace qv::point
