#pragma once
// The optional contract through which an input takes its configuration
// table: the loader hands it the table as TOML text, and the input reads the
// keys it knows and ignores the others. An input without it keeps its
// defaults.

#include <string_view>

#include "absl/status/status.h"

namespace qv::inputs::conf {

class ConfigurableInput {
 public:
  virtual ~ConfigurableInput() = default;
  virtual absl::Status DecodeConfig(std::string_view toml_table) = 0;
};

}  // namespace qv::inputs::conf
