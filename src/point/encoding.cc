/*
 * Maps encodings and time units to their texts and back by way of constant tables, and holds the
 * process-wide default encoding. Lookups never fail: a number or text that is not known gets a
 * fallback value.
 */
#include "point/encoding.h"

#include <atomic>

#include "absl/strings/ascii.h"
#include "base/strview.h"

namespace qv::point {

namespace {

struct EncodingRow {
  std::string_view name;
  std::string_view content_type;
};

// Rows are indexed by the enum's number, so their order must follow Encoding, and a new row also
// needs the literal 4 raised in Row and in the content type search.
constexpr EncodingRow kEncodings[] = {
    {"line-protocol", "application/line-protocol"},
    {"protobuf", "application/protobuf; proto=com.orlume.Point"},
    {"json", "application/json"},
    {"pbjson", "application/pbjson; proto=com.orlume.Point"},
};

const EncodingRow& Row(Encoding e) {
  int v = static_cast<int>(e);
  return (v >= 0 && v < 4) ? kEncodings[v] : kEncodings[0];
}

// Atomic because readers may run on other threads. Relaxed loads are enough, as no other data is
// published through it.
std::atomic<Encoding> default_encoding{Encoding::kLineProtocol};

constexpr std::string_view kPrecisions[] = {"n", "u", "ms", "s", "m", "h", "d", "w", "unknown"};

}  // namespace

std::string_view String(Encoding e) { return Row(e).name; }
std::string_view HTTPContentType(Encoding e) { return Row(e).content_type; }

Encoding EncodingStr(std::string_view name) {
  std::string lower = absl::AsciiStrToLower(base::ToAbsl(name));
  if (lower == "v2" || lower == "protobuf") return Encoding::kProtobuf;
  if (lower == "json") return Encoding::kJSON;
  if (lower == "pbjson") return Encoding::kPBJSON;
  return Encoding::kLineProtocol;
}

// The whole text must match, parameters included: "application/protobuf" alone gives line
// protocol.
Encoding HTTPContentType(std::string_view content_type) {
  for (int i = 0; i < 4; i++) {
    if (kEncodings[i].content_type == content_type) return static_cast<Encoding>(i);
  }
  return Encoding::kLineProtocol;
}

Encoding DefaultEncoding() { return default_encoding.load(std::memory_order_relaxed); }
void SetDefaultEncoding(Encoding e) { default_encoding.store(e); }

std::string_view String(Precision p) {
  int v = static_cast<int>(p);
  return (v >= 0 && v <= 8) ? kPrecisions[v] : kPrecisions[8];
}

// "d" and "w" have names in the table above but are not read here, so they give nanoseconds.
Precision PrecStr(std::string_view s) {
  if (s == "u") return Precision::kUS;
  if (s == "ms") return Precision::kMS;
  if (s == "s") return Precision::kS;
  if (s == "m") return Precision::kM;
  if (s == "h") return Precision::kH;
  return Precision::kNS;
}

}  // namespace qv::point
