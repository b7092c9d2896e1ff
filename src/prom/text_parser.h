#pragma once
// The Prometheus text exposition (0.0.4) parser, with this agent's extensions:
// the types "info" (the family's name gains "_info") and "gauge_histogram",
// repeated HELP and TYPE lines (the last wins, a TYPE may follow samples), and
// families without samples dropped with a line on standard error.
//
// The input is pulled through a Reader and read once from a 4096-byte
// buffer. In whole-text mode TextToMetricFamilies returns every family. With a
// batch callback the families finished so far are handed over whenever a
// comment line follows a non-comment line and at least `batch_size` families
// are held, and before a sample line once kMaxHeldMetrics metrics are held
// (the family being read goes on in the next batch), so that what is held
// stays bounded whatever the exposition; StreamingParse hands the rest over
// in a final call whose result it returns. After a handover, line numbers
// count again from the handover line (line 0).
//
// Errors: a syntax fault ends the parse with a ParseError status (IsParseError)
// whose text is "text format parsing error in line %d: %s"; a read error of
// the input is returned as is. A parser serves one parse at a time.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/node_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/byte_source.h"
#include "metrics.pb.h"

namespace qv::prom {

using MetricFamily = io::prometheus::client::MetricFamily;
using Metric = io::prometheus::client::Metric;
using MetricType = io::prometheus::client::MetricType;

// Families by name; node-based, so a family stays put while others are added.
using Families = absl::node_hash_map<std::string, MetricFamily>;

// Metrics a streaming parse holds at most before it hands them over.
inline constexpr int64_t kMaxHeldMetrics = 10000;

// The parser's input: any pull stream of bytes (Read gives 0 at the end).
using Reader = base::ByteSource;
using StringReader = base::StringSource;
using FdReader = base::FdSource;

struct ParseError {
  int64_t Line = 0;
  std::string Msg;
  // "text format parsing error in line %d: %s"
  std::string Error() const;
};
absl::Status ParseErrorStatus(const ParseError& e);
bool IsParseError(const absl::Status& status);
// The record of a ParseError status.
std::optional<ParseError> AsParseError(const absl::Status& status);

// Receives one batch; the families belong to the receiver.
using BatchCallback = std::function<absl::Status(Families families)>;

class TextParser;
using TextParserOption = std::function<void(TextParser&)>;

// Sets the callback; the size only when above 0.
TextParserOption WithBatchCallback(int size, BatchCallback callback);

// FNV-1a 64 over the names in byte order, each name and value followed by 0xff.
uint64_t LabelsToSignature(const std::map<std::string, std::string>& labels);

class TextParser {
 public:
  TextParser();
  ~TextParser();
  TextParser(const TextParser&) = delete;
  TextParser& operator=(const TextParser&) = delete;

  absl::StatusOr<Families> TextToMetricFamilies(Reader& reader);
  // On failure the families read with the error (pruned the same way).
  std::pair<Families, absl::Status> TextToMetricFamiliesPartial(Reader& reader);
  absl::Status StreamingParse(Reader& reader);

  int batch_size() const { return batch_size_; }

 private:
  friend TextParserOption WithBatchCallback(int size, BatchCallback callback);
  friend std::unique_ptr<TextParser> NewTextParser(std::vector<TextParserOption> options);
  class Impl;

  int batch_size_ = 2;
  BatchCallback batch_callback_;
  std::unique_ptr<Impl> impl_;
};

std::unique_ptr<TextParser> NewTextParser(std::vector<TextParserOption> options = {});

}  // namespace qv::prom
