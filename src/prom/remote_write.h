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

struct TimeSeries {
  // Runs of the request's pools: [labels_begin, labels_end) and so on.
  size_t labels_begin = 0, labels_end = 0;
  size_t samples_begin = 0, samples_end = 0;

  // Decodes one series, appending its labels and samples to the pools; the
  // first `*labels_used` / `*samples_used` slots are taken and slots beyond
  // them are reused (they are zero) before the pools grow. On failure the
  // slot that failed is counted in the used total.
  absl::Status Unmarshal(std::string_view data, std::vector<Label>& labels, size_t* labels_used,
                         std::vector<Sample>& samples, size_t* samples_used);
};

class WriteRequest {
 public:
  // Appends the series of `body` to what the record holds.
  absl::Status Unmarshal(std::string_view body);
  // Empties the record, keeping its storage.
  void Reset();

  std::span<const TimeSeries> Timeseries() const { return {series_.data(), series_used_}; }
  std::span<const Label> Labels(const TimeSeries& ts) const {
    return {labels_pool_.data() + ts.labels_begin, ts.labels_end - ts.labels_begin};
  }
  std::span<const Sample> Samples(const TimeSeries& ts) const {
    return {samples_pool_.data() + ts.samples_begin, ts.samples_end - ts.samples_begin};
  }

 private:
  std::vector<TimeSeries> series_;
  size_t series_used_ = 0;
  std::vector<Label> labels_pool_;
  size_t labels_used_ = 0;
  std::vector<Sample> samples_pool_;
  size_t samples_used_ = 0;
};

// The length of the field that begins `data` (key included), for skipping;
// the caller checks that it ends within its data.
absl::StatusOr<size_t> SkipField(std::string_view data);

}  // namespace qv::prom
