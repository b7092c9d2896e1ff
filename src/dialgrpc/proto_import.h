#pragma once
// The import check of the proto files a gRPC task carries: every file a
// file imports must be one of the task's files too (well-known types
// included), since nothing is ever read from the disk.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"

namespace qv::dialgrpc {

// The import paths of one file, in order: per line, the text from "//" on
// dropped and the rest trimmed; an "import " line loses the keyword and one
// trailing ";"; the path is the text between the first and last double quote
// (public and weak imports included). A line over 64 KiB ends the reading.
std::vector<std::string> extractImports(std::string_view content);

// "missing imports: a, b" naming each import no file of `files` answers, as
// often as met; OK when every import is there.
absl::Status buildExtendedProtoMap(const std::map<std::string, std::string>& files);

}  // namespace qv::dialgrpc
