/*
 * Holds the process-wide values behind the error metrics and records errors into them. The option
 * functors fill a LastError, and CountLastError then raises a counter by source and category and
 * stamps a gauge with the time of the error. Since error texts vary without limit, BoundedLabel
 * caps how many distinct values become series.
 */
#include "absl/time/clock.h"
#include "metrics/bounded_label.h"
#include "metrics/runtime.h"

// The values the runtime collector reads and the error series, apart from the
// collector itself, which builds its families in the exposition model.
namespace qv::metrics {
namespace {

// Read once during static initialisation, so it stands for the start of the process.
const absl::Time kStart = absl::Now();

}  // namespace

absl::Time AgentStartTime() { return kStart; }

std::atomic<int64_t>& BeyondUsage() {
  static std::atomic<int64_t> beyond{0};
  return beyond;
}

// Input and source stand in for each other until both are given. From an unset error, input "a"
// with source "b" ends the same in either order; a second input leaves the source the first one
// filled in.
void WithLastErrorInput::operator()(LastError* e) const {
  e->Input = input;
  if (e->Source.empty() || e->Source == "not-set") e->Source = input;
}

void WithLastErrorSource::operator()(LastError* e) const {
  e->Source = source;
  if (e->Input.empty() || e->Input == "not-set") e->Input = source;
}

void WithLastErrorCategory::operator()(LastError* e) const { e->Categories = categories; }

LastError NewLastError() { return LastError{}; }

CounterVec* ErrorCountVec() {
  static CounterVec* v =
      NewCounterVec({.Namespace = "quorvel",
                     .Name = "error_total",
                     .Help = "Total errors, only count on error source, not include error message",
                     .Labels = {"source", "category"}});
  return v;
}

GaugeVec* LastErrorVec() {
  static GaugeVec* v = NewGaugeVec(
      {.Namespace = "quorvel",
       .Name = "last_err",
       .Help = "Quorvel errors(when error occurred), these errors come from inputs or any sub "
               "modules",
       .Labels = {"input", "source", "category", "error"}});
  return v;
}

void CountLastError(const LastError& e, const std::string& category, std::string_view error_text) {
  static auto* sources = new BoundedLabel(kMaxErrorSeries, std::string(kOtherErrors));
  static auto* series = new BoundedLabel(kMaxErrorSeries, std::string(kOtherErrors));
  std::string_view text = error_text.substr(0, kMaxErrorText);
  // Cut at a character boundary, so that the label stays valid UTF-8.
  if (text.size() < error_text.size()) {
    // Looks at the first byte dropped: a continuation byte means the cut split a character.
    // Cutting "caf\xc3\xa9" at 4 bytes finds 0xA9, steps back to 3, finds the lead byte 0xC3 and
    // stops at "caf".
    while (!text.empty() && (static_cast<unsigned char>(error_text[text.size()]) & 0xC0) == 0x80) {
      text.remove_suffix(1);
    }
  }
  ErrorCountVec()->WithLabelValues({sources->Of(e.Source), category})->Inc();
  std::string key = e.Input + '\n' + e.Source + '\n' + category + '\n';
  key.append(text);
  const double now = static_cast<double>(absl::ToUnixSeconds(absl::Now()));
  // The whole label combination is bounded as one key. Once it is not admitted, the error goes to
  // a shared series that still tells categories apart.
  if (series->Of(key) == key) {
    LastErrorVec()->WithLabelValues({e.Input, e.Source, category, text})->Set(now);
  } else {
    const std::string other(kOtherErrors);
    LastErrorVec()->WithLabelValues({other, other, category, other})->Set(now);
  }
}

void FeedLastError(const std::string& reporter, const std::string& error_text) {
  CountLastError(NewLastError(), "unknown", error_text);
}

}  // namespace qv::metrics
