#pragma once
// Request targets as Go's server reads them: the path is decoded once and
// every later step (routing, white list, metrics, access log) sees the same
// decoded path, so none of them can be bypassed through another spelling.

#include <optional>
#include <string>
#include <string_view>

namespace qv::httpapi {

struct Target {
  std::string path;       // decoded
  std::string raw_query;  // encoded, without "?"
};

// Origin form "/p?q" or absolute form "http://host/p?q". Fails (nullopt) on a
// bad %-escape, a NUL byte in the decoded path, or a path not starting with "/".
std::optional<Target> ParseTarget(std::string_view target);

// %XX decoding; "+" is a blank. nullopt on a bad escape.
std::optional<std::string> QueryUnescape(std::string_view s);

}  // namespace qv::httpapi
