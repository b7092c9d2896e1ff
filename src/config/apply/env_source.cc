/*
 * Supplies variables from the process environment or from a fixed map; both report an unset name
 * as an empty string, the form in which EnvLoader recognizes it.
 */
#include "config/apply/env_source.h"

#include <stdlib.h>

#include <utility>

namespace qv::config {

EnvSource ProcessEnv() {
  return [](std::string_view name) {
    const char* v = getenv(std::string(name).c_str());
    return v == nullptr ? std::string() : std::string(v);
  };
}

EnvSource TableEnv(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

}  // namespace qv::config
