#pragma once
// Body encodings with their names and HTTP content types, the time units of
// incoming timestamps, and the process-wide default encoding (line protocol
// until start-up sets it).

#include <string_view>

namespace qv::point {

enum class Encoding : int { kLineProtocol = 0, kProtobuf = 1, kJSON = 2, kPBJSON = 3 };

std::string_view String(Encoding e);           // "line-protocol" for unknown values
std::string_view HTTPContentType(Encoding e);  // "application/line-protocol" for unknown values
// Case-insensitive name: "v2"/"protobuf", "json", "pbjson"; anything else is line protocol.
Encoding EncodingStr(std::string_view name);
// The encoding whose content type equals the text exactly; else line protocol.
Encoding HTTPContentType(std::string_view content_type);

Encoding DefaultEncoding();
void SetDefaultEncoding(Encoding e);  // at start-up only

enum class Precision : int {
  kNS = 0,
  kUS = 1,
  kMS = 2,
  kS = 3,
  kM = 4,
  kH = 5,
  kD = 6,
  kW = 7,
  kDetect = 8,
};

std::string_view String(Precision p);  // "unknown" outside the table
// "u", "ms", "s", "m", "h"; every other text gives nanoseconds.
Precision PrecStr(std::string_view s);

}  // namespace qv::point
