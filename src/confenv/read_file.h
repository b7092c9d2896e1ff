#pragma once

#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::confenv {

// The whole content of the file at the cleaned `path`, unchanged; a file that
// cannot be read logs the error "ENC read file err=%v" and gives "".
std::string ReadFromFile(std::string_view path);

// The whole content of the file at the cleaned `path`; errors read
// "open PATH: REASON" or "read PATH: REASON".
absl::StatusOr<std::string> ReadWholeFile(std::string_view path);

}  // namespace qv::confenv
