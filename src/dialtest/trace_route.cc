/*
 * Turns the probe entries of one hop into counts, loss and timing statistics, and writes a list of
 * hops as JSON. BuildRoute does all the arithmetic, and EncodeRoutes writes the stored values as
 * they are. No state is kept between calls.
 */
#include "dialtest/trace_route.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/json_writer.h"

namespace qv::dialtest {

double variance(const std::vector<double>& values) {
  // Also keeps a single value from causing a division by zero below.
  if (values.size() < 2) return 0;
  double sum = 0;
  for (double v : values) sum += v;
  const double mean = sum / static_cast<double>(values.size());
  double squares = 0;
  for (double v : values) squares += (v - mean) * (v - mean);
  return squares / static_cast<double>(values.size() - 1);
}

double RoundDecimals(int decimals, double v) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.*f", decimals, v);
  // Reading the text back gives the double nearest to the short decimal, so 100.0 / 3 with 2
  // decimals later prints as 33.33.
  return std::strtod(buf, nullptr);
}

Route BuildRoute(std::vector<RouteItem> items) {
  Route r;
  r.Total = static_cast<int>(items.size());
  std::vector<double> times;
  for (const RouteItem& item : items) {
    if (item.IP == kNoAnswer) {
      ++r.Failed;
      continue;
    }
    const double t = item.ResponseTime;
    // Such an answer stays in Total and Items but not in the timings. Skipping it also lets 0 mean
    // "not set yet" for the minimum and maximum below.
    if (t <= 0) continue;
    if (r.MinCost == 0 || r.MinCost >= t) r.MinCost = t;
    if (r.MaxCost == 0 || r.MaxCost <= t) r.MaxCost = t;
    times.push_back(t);
  }
  if (r.Total > 0) r.Loss = RoundDecimals(2, r.Failed * 100.0 / r.Total);
  if (!times.empty()) {
    double sum = 0;
    for (double t : times) sum += t;
    r.AvgCost = sum / static_cast<double>(times.size());
    r.StdCost = std::sqrt(variance(times));
  }
  // The move comes last because the loop above still reads the items.
  r.Items = std::move(items);
  return r;
}

std::string EncodeRoutes(const std::vector<Route>& routes) {
  base::JsonWriter w;
  w.BeginArray();
  for (const Route& r : routes) {
    w.BeginObject();
    w.Key("total").Int(r.Total);
    w.Key("failed").Int(r.Failed);
    w.Key("loss").Double(r.Loss);
    w.Key("avg_cost").Double(r.AvgCost);
    w.Key("min_cost").Double(r.MinCost);
    w.Key("max_cost").Double(r.MaxCost);
    w.Key("std_cost").Double(r.StdCost);
    w.Key("items").BeginArray();
    for (const RouteItem& item : r.Items) {
      w.BeginObject().Key("ip").String(item.IP);
      w.Key("response_time").Double(item.ResponseTime).EndObject();
    }
    w.EndArray().EndObject();
  }
  w.EndArray();
  return std::string(w.text());
}

}  // namespace qv::dialtest
