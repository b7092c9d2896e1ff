#pragma once
// The per-hop result of a route trace: which address answered each probe and
// in how many whole microseconds ("*" and 0 when none did), and the hop's
// loss and timing statistics over the answers above zero. A route list
// encodes as a JSON array of {"total","failed","loss","avg_cost","min_cost",
// "max_cost","std_cost","items":[{"ip","response_time"}]} in hop order, the
// numbers in their shortest form.

#include <string>
#include <vector>

namespace qv::dialtest {

inline constexpr char kNoAnswer[] = "*";

struct RouteItem {
  std::string IP;             // "ip"
  double ResponseTime = 0;    // "response_time", whole microseconds
};

struct Route {
  int Total = 0;         // "total": probes sent
  int Failed = 0;        // "failed": probes without an answer in time
  double Loss = 0;       // "loss": percent, 2 decimals
  double AvgCost = 0;    // "avg_cost"
  double MinCost = 0;    // "min_cost"
  double MaxCost = 0;    // "max_cost"
  double StdCost = 0;    // "std_cost": sample standard deviation
  std::vector<RouteItem> Items;  // "items", in the order sent
};

// The hop built from its probes' entries (an entry with IP kNoAnswer failed).
Route BuildRoute(std::vector<RouteItem> items);

// The sample variance (divided by n - 1); 0 for fewer than two values.
double variance(const std::vector<double>& values);

// `v` written with `decimals` digits after the point, correctly rounded, and
// read back.
double RoundDecimals(int decimals, double v);

std::string EncodeRoutes(const std::vector<Route>& routes);

}  // namespace qv::dialtest
