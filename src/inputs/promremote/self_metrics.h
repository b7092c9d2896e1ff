#pragma once
// The receiver's self-metrics, each labelled by the request's source:
// quorvel_input_promremote_collect_points (summary of points per request),
// quorvel_input_promremote_time_diff_in_second (summary of the average lag of
// a request's timed samples) and quorvel_input_promremote_no_time_points_total
// (counter of samples without a timestamp). Registered as the program starts.

#include <cstdint>
#include <string>

namespace qv::inputs::promremote {

void ObserveRequest(const std::string& source, size_t points, int64_t no_time_points,
                    double average_lag_seconds);

// The no-time counter of a source, for tests.
double NoTimePoints(const std::string& source);

}  // namespace qv::inputs::promremote
