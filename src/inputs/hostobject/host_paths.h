#pragma once
// Where the host's files are read from. Every reader of this module takes a
// HostPaths so that tests can point it at a fixture tree; the defaults are the
// live host's /proc, /sys and root directory.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::inputs::hostobject {

struct HostPaths {
  std::string proc = "/proc";
  std::string sys = "/sys";
  std::string root = "/";  // /etc/os-release, /.dockerenv, /run/...

  std::string Proc(std::string_view rel) const;
  std::string Sys(std::string_view rel) const;
  std::string Root(std::string_view rel) const;
};

// The whole content of a file, or nothing when it cannot be opened or read.
// With `max_bytes`, reading stops after max_bytes + 1 bytes, so a longer
// result tells the caller the file is larger than it wants.
std::optional<std::string> ReadWholeFile(const std::string& path,
                                         size_t max_bytes = std::string::npos);

// The text without leading and trailing blanks, tabs, line feeds and returns.
std::string_view TrimSpace(std::string_view s);

// The words of a line separated by runs of blanks and tabs.
std::vector<std::string_view> SplitFields(std::string_view line);

}  // namespace qv::inputs::hostobject
