#pragma once
// The gateway API paths every endpoint registers: the write paths of the
// twelve categories metrics .. profiling, then the other APIs the client calls.

#include <string>
#include <vector>

namespace qv::gateway {

const std::vector<std::string>& APIPaths();

}  // namespace qv::gateway
