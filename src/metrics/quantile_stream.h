// Streaming quantiles with an allowed error per quantile, in bounded memory.
//
// A QuantileStream keeps a compressed summary of the values it was given (the
// targeted form of Cormode, Korn, Muthukrishnan and Srivastava's
// biased-quantile summary): Query(q) for an objective {q: e} returns a value
// whose rank lies within e*n of q*n. Memory grows with log(e*n)/e, not with
// the number of values. Values arrive in sorted batches (the owner buffers
// and sorts them, once for all the streams it feeds). Not thread-safe: the
// owner locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace qv::metrics {

class QuantileStream {
 public:
  // `objectives` maps each quantile in [0, 1] to its allowed rank error.
  explicit QuantileStream(const std::map<double, double>& objectives);

  // Adds a batch of values in ascending order.
  void MergeSorted(std::span<const double> sorted);
  // The value at quantile `q` (one of the objectives for the error bound to
  // hold); NaN when the stream is empty.
  double Query(double q) const;
  void Reset();

  uint64_t Count() const { return merged_; }
  // Summary entries held, for tests of the memory bound.
  size_t Retained() const { return samples_.size(); }

 private:
  struct Target {
    double quantile;
    double above;  // factors of the widths allowed above and below its rank
    double below;
  };
  struct Sample {
    double value;
    int64_t width;  // values this entry stands for
    int64_t delta;  // uncertainty of its rank
  };

  // The largest width an entry at rank `r` of `n` may cover.
  double Allowed(double r, double n) const;
  void Compress();

  std::vector<Target> targets_;
  std::vector<Sample> samples_;
  std::vector<Sample> scratch_;  // the next samples_ while merging
  uint64_t merged_ = 0;
};

}  // namespace qv::metrics
