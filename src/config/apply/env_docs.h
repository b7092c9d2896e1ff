#pragma once
// The documentation tables of the agent's own environment variables, one per
// area, collected under one page for the documentation exporter. Built once,
// on first use, and only read afterwards.

#include <string>
#include <utility>
#include <vector>

#include "config/apply/env_info.h"

namespace qv::config {

// One table: its key and its records in order.
using ENVTable = std::pair<std::string, std::vector<ENVInfo*>>;
// Page name -> the fifteen tables in their order.
using ENVPages = std::vector<std::pair<std::string, std::vector<ENVTable>>>;

const ENVPages& NonInputDocs();

}  // namespace qv::config
