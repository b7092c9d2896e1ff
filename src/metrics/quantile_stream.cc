#include "metrics/quantile_stream.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::metrics {
namespace {
constexpr size_t kBufferSize = 500;
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

QuantileStream::QuantileStream(const std::map<double, double>& objectives) {
  for (const auto& [q, e] : objectives) targets_.push_back({q, e});
  buffer_.reserve(kBufferSize);
}

void QuantileStream::Insert(double v) {
  buffer_.push_back(v);
  if (buffer_.size() == kBufferSize) Flush();
}

void QuantileStream::Reset() {
  buffer_.clear();
  samples_.clear();
  merged_ = 0;
}

double QuantileStream::Allowed(double r, double n) const {
  double allowed = kInf;
  for (const Target& t : targets_) {
    double f;
    if (t.quantile * n <= r) {
      f = t.quantile > 0 ? 2 * t.error * r / t.quantile : kInf;
    } else {
      f = t.quantile < 1 ? 2 * t.error * (n - r) / (1 - t.quantile) : kInf;
    }
    allowed = std::min(allowed, f);
  }
  return allowed;
}

// Merges the sorted buffer into the summary. A new entry's rank is exact
// below or above every entry held; between two entries it is uncertain by
// what the invariant allows there.
void QuantileStream::Flush() {
  if (buffer_.empty()) return;
  std::sort(buffer_.begin(), buffer_.end());
  std::vector<Sample> merged;
  merged.reserve(samples_.size() + buffer_.size());
  size_t held = 0;
  double rank = 0;
  uint64_t n = merged_;
  for (double v : buffer_) {
    while (held < samples_.size() && samples_[held].value <= v) {
      rank += static_cast<double>(samples_[held].width);
      merged.push_back(samples_[held++]);
    }
    ++n;
    int64_t delta = 0;
    if (held > 0 && held < samples_.size()) {
      delta = std::max<int64_t>(
          0, static_cast<int64_t>(std::floor(Allowed(rank, static_cast<double>(n)))) - 1);
    }
    merged.push_back({v, 1, delta});
    rank += 1;
  }
  merged.insert(merged.end(), samples_.begin() + static_cast<std::ptrdiff_t>(held), samples_.end());
  samples_ = std::move(merged);
  merged_ = n;
  buffer_.clear();
  Compress();
}

// Folds each entry into its right neighbour where the invariant allows,
// walking from the top; the smallest entry stays exact.
void QuantileStream::Compress() {
  if (samples_.size() < 3) return;
  const double n = static_cast<double>(merged_);
  std::vector<Sample> kept;
  kept.reserve(samples_.size());
  Sample right = samples_.back();
  double rank = n - static_cast<double>(right.width);  // values below `right`
  for (size_t i = samples_.size() - 1; i-- > 0;) {
    const Sample& cur = samples_[i];
    rank -= static_cast<double>(cur.width);
    if (i > 0 && static_cast<double>(cur.width + right.width + right.delta) <= Allowed(rank, n)) {
      right.width += cur.width;
    } else {
      kept.push_back(right);
      right = cur;
    }
  }
  kept.push_back(right);
  std::reverse(kept.begin(), kept.end());
  samples_ = std::move(kept);
}

double QuantileStream::Query(double q) {
  Flush();
  if (samples_.empty()) return std::nan("");
  const double n = static_cast<double>(merged_);
  // The nearest rank, so that a stream small enough to be exact answers as
  // the sorted values would; one rank more than the error bound otherwise.
  const double target = std::ceil(q * n);
  const double bound = target + Allowed(target, n) / 2;
  double rank = 0;
  for (size_t i = 1; i < samples_.size(); ++i) {
    rank += static_cast<double>(samples_[i - 1].width);
    if (rank + static_cast<double>(samples_[i].width + samples_[i].delta) > bound) {
      return samples_[i - 1].value;
    }
  }
  return samples_.back().value;
}

}  // namespace qv::metrics
