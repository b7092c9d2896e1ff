/*
 * Renders gathered metric families in the Prometheus text format. WriteText takes the families in
 * the order given, writes their header lines, and passes each sample to AppendSample, which
 * appends to one shared output string. Summaries and histograms expand into several lines per
 * metric, using name suffixes and one extra label.
 */
#include "metrics/exposition.h"

#include <cmath>

#include "absl/strings/str_cat.h"
#include "base/go_float.h"
#include "metrics.pb.h"

namespace qv::metrics {
namespace pb = io::prometheus::client;
namespace {

// Backslashes and newlines are always escaped, but a double quote only in label values, where it
// would end the value early. Help text is not quoted, so it keeps its quotes as they are.
void AppendEscaped(std::string* out, const std::string& s, bool quotes) {
  for (char c : s) {
    if (c == '\\') {
      *out += "\\\\";
    } else if (c == '\n') {
      *out += "\\n";
    } else if (quotes && c == '"') {
      *out += "\\\"";
    } else {
      out->push_back(c);
    }
  }
}

// One sample line: name{labels[,extra="value"]} value
void AppendSample(std::string* out, const std::string& name, const pb::Metric& m,
                  const char* extra_name, double extra_value, double value) {
  *out += name;
  // Braces are left out when the metric has no labels and no extra one is added.
  if (m.label_size() > 0 || extra_name != nullptr) {
    out->push_back('{');
    bool first = true;
    for (const auto& l : m.label()) {
      if (!first) out->push_back(',');
      first = false;
      *out += l.name();
      *out += "=\"";
      AppendEscaped(out, l.value(), true);
      out->push_back('"');
    }
    if (extra_name != nullptr) {
      // A comma is needed only after a label of the metric's own: {quantile="0.5"} without one,
      // {pattern="x",quantile="0.5"} with one.
      if (!first) out->push_back(',');
      absl::StrAppend(out, extra_name, "=\"");
      base::AppendFloat(out, extra_value, 'g', -1);
      out->push_back('"');
    }
    out->push_back('}');
  }
  out->push_back(' ');
  base::AppendFloat(out, value, 'g', -1);
  // The timestamp is optional and written in milliseconds after the value.
  if (m.has_timestamp_ms()) absl::StrAppend(out, " ", m.timestamp_ms());
  out->push_back('\n');
}

const char* TypeName(pb::MetricType t) {
  switch (t) {
    case pb::COUNTER: return "counter";
    case pb::GAUGE: return "gauge";
    case pb::SUMMARY: return "summary";
    case pb::HISTOGRAM: return "histogram";
    // Pairs with the default case in WriteText, which writes a single plain sample.
    default: return "untyped";
  }
}

}  // namespace

std::string WriteText(const std::vector<MetricFamily>& families) {
  std::string out;
  for (const auto& fam : families) {
    // Skipped before the header lines, so no HELP or TYPE line appears without samples.
    if (fam.metric_size() == 0) continue;
    const std::string& name = fam.name();
    if (!fam.help().empty()) {
      absl::StrAppend(&out, "# HELP ", name, " ");
      AppendEscaped(&out, fam.help(), false);
      out.push_back('\n');
    }
    absl::StrAppend(&out, "# TYPE ", name, " ", TypeName(fam.type()), "\n");
    for (const auto& m : fam.metric()) {
      switch (fam.type()) {
        case pb::COUNTER:
          AppendSample(&out, name, m, nullptr, 0, m.counter().value());
          break;
        case pb::GAUGE:
          AppendSample(&out, name, m, nullptr, 0, m.gauge().value());
          break;
        case pb::SUMMARY:
          // A summary with three quantiles gives five lines: one per quantile, then the sum and
          // the count.
          for (const auto& q : m.summary().quantile()) {
            AppendSample(&out, name, m, "quantile", q.quantile(), q.value());
          }
          AppendSample(&out, name + "_sum", m, nullptr, 0, m.summary().sample_sum());
          AppendSample(&out, name + "_count", m, nullptr, 0,
                       static_cast<double>(m.summary().sample_count()));
          break;
        case pb::HISTOGRAM:
          // The counts are already cumulative, so they are written without adding them up.
          for (const auto& b : m.histogram().bucket()) {
            AppendSample(&out, name + "_bucket", m, "le", b.upper_bound(),
                         static_cast<double>(b.cumulative_count()));
          }
          // Every observation counts toward the infinite bucket, so its value is the total sample
          // count. The bucket list itself is expected to hold finite bounds only.
          AppendSample(&out, name + "_bucket", m, "le", INFINITY,
                       static_cast<double>(m.histogram().sample_count()));
          AppendSample(&out, name + "_sum", m, nullptr, 0, m.histogram().sample_sum());
          AppendSample(&out, name + "_count", m, nullptr, 0,
                       static_cast<double>(m.histogram().sample_count()));
          break;
        default:
          // An info value takes precedence over an untyped one when the metric carries it.
          AppendSample(&out, name, m, nullptr, 0,
                       m.has_info() ? m.info().value() : m.untyped().value());
      }
    }
  }
  return out;
}

}  // namespace qv::metrics
