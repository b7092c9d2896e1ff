#pragma once
// The receiver's self-metrics, each labelled by the request's source:
// quorvel_input_promremote_collect_points (summary of points per request),
// quorvel_input_promremote_time_diff_in_second (summary of the average lag of
// a request's timed samples) and quorvel_input_promremote_no_time_points_total
// (counter of samples without a timestamp). Registered as the program starts.
// The source comes from the request's URL, so past kMaxSources distinct
// values every new one is counted under kOtherSources.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::inputs::promremote {

inline constexpr size_t kMaxSources = 64;
inline constexpr std::string_view kOtherSources = "other";

void ObserveRequest(const std::string& source, size_t points, int64_t no_time_points,
                    double average_lag_seconds);

// The no-time counter of a source, for tests.
double NoTimePoints(const std::string& source);

}  // namespace qv::inputs::promremote
