#pragma once
// The forms /metrics answers in, chosen the way a Prometheus scraper asks:
// the Accept header picks the text format (0.0.4) or length-delimited
// MetricFamily messages, the Accept-Encoding header picks a gzip body.

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "metrics/registry.h"

namespace qv::metrics {

inline constexpr const char* kDelimitedContentType =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
    "encoding=delimited";

enum class ExpositionFormat { kText, kDelimited };

// The media range of the highest quality that names a form this agent writes
// decides; ranges of quality 0 are refused, and text is the fallback.
ExpositionFormat NegotiateFormat(std::string_view accept);

// True when the Accept-Encoding header lists gzip (or "*") with a non-zero
// quality.
bool GzipAccepted(std::string_view accept_encoding);

// Each family as its byte length (a varint) followed by its encoding.
std::string WriteDelimited(const std::vector<MetricFamily>& families);

// A single gzip member holding `data`.
absl::StatusOr<std::string> GzipBytes(std::string_view data);

}  // namespace qv::metrics
