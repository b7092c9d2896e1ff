#pragma once
// Where the environment overrides come from. A source gives the value of a
// variable, the empty text when it is unset: the loader treats an empty value
// as unset. The agent reads its own process environment; tests and callers
// that build a configuration for another process pass a table.

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace qv::config {

using EnvSource = std::function<std::string(std::string_view name)>;

// The variables of this process.
EnvSource ProcessEnv();
// The variables of a table; names not in it are unset.
EnvSource TableEnv(std::map<std::string, std::string, std::less<>> vars);

}  // namespace qv::config
