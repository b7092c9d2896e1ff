#include "metrics/quantile_stream.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::metrics {
namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

QuantileStream::QuantileStream(const std::map<double, double>& objectives) {
  // Above the quantile's rank an entry may cover 2e*r/q values, below it
  // 2e*(n-r)/(1-q).
  for (const auto& [q, e] : objectives) {
    targets_.push_back({q, q > 0 ? 2 * e / q : kInf, q < 1 ? 2 * e / (1 - q) : kInf});
  }
}

void QuantileStream::Reset() {
  samples_.clear();
  merged_ = 0;
}

double QuantileStream::Allowed(double r, double n) const {
  double allowed = kInf;
  for (const Target& t : targets_) {
    allowed = std::min(allowed, t.quantile * n <= r ? t.above * r : t.below * (n - r));
  }
  return allowed;
}

// A new entry's rank is exact below or above every entry held; between two
// entries it is uncertain by what the invariant allows there.
void QuantileStream::MergeSorted(std::span<const double> sorted) {
  if (sorted.empty()) return;
  scratch_.clear();
  scratch_.reserve(samples_.size() + sorted.size());
  size_t held = 0;
  double rank = 0;
  uint64_t n = merged_;
  for (double v : sorted) {
    while (held < samples_.size() && samples_[held].value <= v) {
      rank += static_cast<double>(samples_[held].width);
      scratch_.push_back(samples_[held++]);
    }
    ++n;
    // A value equal to the entry before it only widens that entry: its rank
    // range is exact. Entries for repeated values would never merge.
    if (!scratch_.empty() && scratch_.back().value == v) {
      ++scratch_.back().width;
      rank += 1;
      continue;
    }
    int64_t delta = 0;
    if (held > 0 && held < samples_.size()) {
      // Without objectives the allowed width is unbounded; a rank is never
      // uncertain by more than the count.
      const double allowed =
          std::min(Allowed(rank, static_cast<double>(n)), static_cast<double>(n));
      delta = std::max<int64_t>(0, static_cast<int64_t>(std::floor(allowed)) - 1);
    }
    scratch_.push_back({v, 1, delta});
    rank += 1;
  }
  scratch_.insert(scratch_.end(), samples_.begin() + static_cast<std::ptrdiff_t>(held),
                  samples_.end());
  samples_.swap(scratch_);
  merged_ = n;
  Compress();
}

// Folds each entry into its right neighbour where the invariant allows,
// walking from the top and packing the kept entries at the end; the smallest
// entry stays exact.
void QuantileStream::Compress() {
  if (samples_.size() < 3) return;
  const double n = static_cast<double>(merged_);
  size_t kept = samples_.size();
  Sample right = samples_.back();
  double rank = n - static_cast<double>(right.width);  // values below `right`
  for (size_t i = samples_.size() - 1; i-- > 0;) {
    const Sample cur = samples_[i];
    rank -= static_cast<double>(cur.width);
    if (i > 0 && static_cast<double>(cur.width + right.width + right.delta) <= Allowed(rank, n)) {
      right.width += cur.width;
    } else {
      samples_[--kept] = right;
      right = cur;
    }
  }
  samples_[--kept] = right;
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(kept));
}

double QuantileStream::Query(double q) const {
  if (samples_.empty()) return std::nan("");
  const double n = static_cast<double>(merged_);
  // The nearest rank, so that a stream small enough to be exact answers as
  // the sorted values would; one rank more than the error bound otherwise.
  const double target = std::ceil(q * n);
  const double slack = Allowed(target, n) / 2;
  double rank = 0;  // values below entry i
  for (size_t i = 0; i < samples_.size(); ++i) {
    const Sample& s = samples_[i];
    if (rank + static_cast<double>(s.width + s.delta) > target + slack) {
      // The entry before ends close enough below the target, unless this
      // entry is wider than the invariant allows: a repeated value.
      if (i > 0 && rank >= target - slack) return samples_[i - 1].value;
      return s.value;
    }
    rank += static_cast<double>(s.width);
  }
  return samples_.back().value;
}

}  // namespace qv::metrics
