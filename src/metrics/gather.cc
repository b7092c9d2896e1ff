/*
 * Builds the exposition model from what the collectors hold. AppendFamily turns one vector into a
 * protobuf family, pulling its series one at a time through a callback. Registry::Gather runs the
 * registered collectors, merges families that share a name, and orders families, series and labels
 * so that equal state gives equally ordered output.
 */
#include <algorithm>
#include <map>

#include "base/go_utf8.h"
#include "metrics.pb.h"
#include "metrics/family_snapshot.h"
#include "metrics/registry.h"

namespace qv::metrics {
namespace pb = io::prometheus::client;

// AppendFamily casts head.type straight to the protobuf enum, so the plain constants must keep the
// same numbers.
static_assert(kCounterFamily == pb::COUNTER && kGaugeFamily == pb::GAUGE &&
              kSummaryFamily == pb::SUMMARY && kHistogramFamily == pb::HISTOGRAM);

void AppendFamily(const FamilyHead& head, absl::FunctionRef<void(MetricSnapshot*)> next,
                  std::vector<MetricFamily>* out) {
  // This reference lasts until out grows again, so next must not append to the same vector.
  pb::MetricFamily& fam = out->emplace_back();
  fam.set_name(head.name);
  fam.set_help(head.help);
  fam.set_type(static_cast<pb::MetricType>(head.type));
  fam.mutable_metric()->Reserve(static_cast<int>(head.series));
  // Shared by all series so that the vectors keep their capacity. The value, count and sum are not
  // reset between rounds, so next must set those its type uses.
  MetricSnapshot s;
  for (size_t i = 0; i < head.series; ++i) {
    s.labels.clear();
    s.quantiles.clear();
    s.buckets.clear();
    next(&s);
    pb::Metric* m = fam.add_metric();
    m->mutable_label()->Reserve(static_cast<int>(s.labels.size()));
    for (const auto& [name, value] : s.labels) {
      pb::LabelPair* lp = m->add_label();
      lp->set_name(std::string(name));
      lp->set_value(std::string(value));
    }
    switch (head.type) {
      case kCounterFamily:
        m->mutable_counter()->set_value(s.value);
        break;
      case kGaugeFamily:
        m->mutable_gauge()->set_value(s.value);
        break;
      case kSummaryFamily: {
        pb::Summary* sum = m->mutable_summary();
        sum->set_sample_count(s.count);
        sum->set_sample_sum(s.sum);
        for (const auto& [q, v] : s.quantiles) {
          pb::Quantile* out_q = sum->add_quantile();
          out_q->set_quantile(q);
          out_q->set_value(v);
        }
        break;
      }
      case kHistogramFamily: {
        pb::Histogram* h = m->mutable_histogram();
        h->set_sample_count(s.count);
        h->set_sample_sum(s.sum);
        // Counts arrive already cumulative: observations 5 and 50 under bounds 1, 10 and 100 give
        // 0, 1 and 2.
        for (const auto& [cumulative, bound] : s.buckets) {
          pb::Bucket* b = h->add_bucket();
          b->set_cumulative_count(cumulative);
          b->set_upper_bound(bound);
        }
        break;
      }
    }
  }
}

absl::Status Registry::Gather(std::vector<MetricFamily>* out) {
  // Collect runs on a copy of the list, outside the lock, so a slow collector does not hold up
  // registration. The copied pointers must stay valid until the loop ends.
  std::vector<Collector*> collectors;
  {
    std::lock_guard lock(mu_);
    collectors = collectors_;
  }
  std::vector<pb::MetricFamily> collected;
  for (Collector* c : collectors) c->Collect(&collected);

  std::map<std::string, pb::MetricFamily> by_name;
  for (auto& fam : collected) {
    // The first family of a name supplies help and type; later ones add just their series. The map
    // also yields the families sorted by name.
    auto [it, fresh] = by_name.try_emplace(fam.name());
    if (fresh) {
      it->second = std::move(fam);
    } else {
      for (auto& m : *fam.mutable_metric()) *it->second.add_metric() = std::move(m);
    }
  }
  for (auto& [name, fam] : by_name) {
    if (fam.metric_size() == 0) continue;  // a vector without children yet
    for (auto& m : *fam.mutable_metric()) {
      // Collectors of their own (the disk cache's, with its paths) may hold
      // values that are not UTF-8 too.
      for (auto& l : *m.mutable_label()) {
        // Done before sorting, so that series are ordered by the text that is served.
        if (!base::ValidUTF8(l.value())) *l.mutable_value() = base::ToValidUTF8(l.value());
      }
      // Must precede the sort of the series, which compares labels by position.
      std::sort(m.mutable_label()->begin(), m.mutable_label()->end(),
                [](const pb::LabelPair& a, const pb::LabelPair& b) { return a.name() < b.name(); });
    }
    std::sort(fam.mutable_metric()->begin(), fam.mutable_metric()->end(),
              [](const pb::Metric& a, const pb::Metric& b) {
                const int n = std::min(a.label_size(), b.label_size());
                for (int i = 0; i < n; ++i) {
                  if (a.label(i).value() != b.label(i).value()) {
                    return a.label(i).value() < b.label(i).value();
                  }
                }
                // With equal leading values the series with fewer labels comes first.
                return a.label_size() < b.label_size();
              });
    out->push_back(std::move(fam));
  }
  return absl::OkStatus();
}

absl::Status Gather(std::vector<MetricFamily>* out) { return ProcessRegistry().Gather(out); }

}  // namespace qv::metrics
