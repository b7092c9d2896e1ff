#pragma once
// The records of one Prometheus remote-write body and their hand-written
// protobuf decoder. Only the fields the receiver reads are kept (series,
// their labels and samples); every other field is skipped, groups included.
//
// Label names and values are views into the decoded body: the body must stay
// unchanged until the record is reset. A series holds index ranges into the
// request's two pools, so its labels stay readable while the pools grow.
// Reset keeps every list's storage, so a reused record decodes without
// allocating once it has grown to the largest body.
//
// Errors carry the decoder's fixed texts ("proto: ...", "unexpected EOF").
// A failed Unmarshal leaves what it decoded in the record until Reset.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "web/body_budget.h"

namespace qv::prom {

struct Label {
  std::string_view Name;
  std::string_view Value;

  absl::Status Unmarshal(std::string_view data);
};

struct Sample {
  double Value = 0;
  int64_t Timestamp = 0;  // milliseconds

  absl::Status Unmarshal(std::string_view data);
};

// One of a request's lists of labels or samples. `used` slots are taken;
// slots beyond them are reused (cleared when taken) before the list grows. With a budget
// hold, slots are charged to it in growing steps before they are allocated,
// `charged` counting them.
template <typename T>
struct Pool {
  std::vector<T> slots;
  size_t used = 0;
  size_t charged = 0;
};

struct TimeSeries {
  // Runs of the request's pools: [labels_begin, labels_end) and so on.
  size_t labels_begin = 0, labels_end = 0;
  size_t samples_begin = 0, samples_end = 0;

  // Decodes one series, appending its labels and samples to the pools. On
  // failure the slot that failed is counted as used; a charge the budget
  // refuses gives its error (base/body_budget.h).
  absl::Status Unmarshal(std::string_view data, Pool<Label>& labels, Pool<Sample>& samples,
                         web::BudgetHold* hold);
};

class WriteRequest {
 public:
  // Appends the series of `body` to what the record holds. With a hold, the
  // record's new slots are charged to it first (waiting as the budget does);
  // when the budget refuses, decoding stops with its error.
  absl::Status Unmarshal(std::string_view body, web::BudgetHold* hold = nullptr);
  // Empties the record, keeping its storage.
  void Reset();
  // What the record's lists hold allocated.
  size_t StorageBytes() const;

  std::span<const TimeSeries> Timeseries() const { return {series_.slots.data(), series_.used}; }
  std::span<const Label> Labels(const TimeSeries& ts) const {
    return {labels_.slots.data() + ts.labels_begin, ts.labels_end - ts.labels_begin};
  }
  std::span<const Sample> Samples(const TimeSeries& ts) const {
    return {samples_.slots.data() + ts.samples_begin, ts.samples_end - ts.samples_begin};
  }

 private:
  Pool<TimeSeries> series_;
  Pool<Label> labels_;
  Pool<Sample> samples_;
};

// The length of the field that begins `data` (key included), for skipping;
// the caller checks that it ends within its data.
absl::StatusOr<size_t> SkipField(std::string_view data);

}  // namespace qv::prom
