#pragma once
// For tests: runs `promtool check metrics` on an exposition text. The names of
// some built-in families are fixed by the peers that read them, so lint
// findings about naming style are told apart from real faults (a text that
// does not parse, a duplicate series, a bad help or type line).

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace qv::metrics {

struct PromtoolResult {
  int exit_code = -1;
  std::string output;
  // The output less the naming-style lint lines.
  std::string faults;
};

inline bool HavePromtool() { return std::system("command -v promtool >/dev/null 2>&1") == 0; }

inline bool IsNamingLint(const std::string& line) {
  for (const char* s : {"should have \"_total\" suffix", "should not have \"_total\" suffix",
                        "use base unit", "should not include type", "has a non-standard"}) {
    if (line.find(s) != std::string::npos) return true;
  }
  return false;
}

inline PromtoolResult RunPromtool(const std::string& text) {
  PromtoolResult r;
  std::string tmpl = (std::filesystem::temp_directory_path() / "promtool.XXXXXX").string();
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) return r;
  close(fd);
  std::ofstream(tmpl, std::ios::binary) << text;
  const std::string cmd = "promtool check metrics < '" + tmpl + "' 2>&1";
  if (FILE* p = popen(cmd.c_str(), "r")) {
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    const int status = pclose(p);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::filesystem::remove(tmpl);
  size_t start = 0;
  while (start < r.output.size()) {
    size_t end = r.output.find('\n', start);
    if (end == std::string::npos) end = r.output.size();
    const std::string line = r.output.substr(start, end - start);
    if (!line.empty() && !IsNamingLint(line)) r.faults += line + "\n";
    start = end + 1;
  }
  return r;
}

}  // namespace qv::metrics
