#pragma once
// For tests: Python's tomllib as the reference reader of the TOML texts we
// write. Tests skip when python3 (3.11 or later) is not installed.

#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/test_source_dir.h"
#include "base/test_temp_dir.h"
#include "nlohmann/json.hpp"

namespace qv::config {

struct TomllibResult {
  bool ok = false;
  nlohmann::json doc;  // when ok
  std::string error;   // the reader's message when not ok
};

inline bool TomllibAvailable() {
  return system("python3 -c 'import tomllib' >/dev/null 2>&1") == 0;
}

inline std::string TomllibScript() {
  return (base::TestSourceDir() / "src/config/testdata/tomllib_json.py").string();
}

// Runs the command; its output, and whether it exited with 0.
inline bool RunForOutput(const std::string& cmd, std::string* out) {
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    *out = "popen failed";
    return false;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out->append(buf, n);
  int status = pclose(p);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline TomllibResult ParseWithTomllib(const std::string& text) {
  base::TestTempDir dir;
  const std::string path = dir.At("in.toml");
  std::ofstream(path, std::ios::binary) << text;
  std::string out;
  TomllibResult r;
  if (RunForOutput("python3 '" + TomllibScript() + "' '" + path + "' 2>&1", &out)) {
    r.ok = true;
    r.doc = nlohmann::json::parse(out);
  } else {
    r.error = out;
  }
  return r;
}

// The same for many texts with one start of the interpreter.
inline std::vector<TomllibResult> ParseManyWithTomllib(const std::vector<std::string>& texts) {
  base::TestTempDir dir;
  std::string cmd = "python3 '" + TomllibScript() + "' --many";
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string path = dir.At("in" + std::to_string(i) + ".toml");
    std::ofstream(path, std::ios::binary) << texts[i];
    cmd += " '" + path + "'";
  }
  std::string out;
  std::vector<TomllibResult> results(texts.size());
  if (!RunForOutput(cmd + " 2>&1", &out)) {
    for (TomllibResult& r : results) r.error = out;
    return results;
  }
  size_t start = 0;
  for (TomllibResult& r : results) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) break;
    nlohmann::json line = nlohmann::json::parse(out.substr(start, end - start));
    start = end + 1;
    r.ok = line["ok"].get<bool>();
    if (r.ok) {
      r.doc = std::move(line["doc"]);
    } else {
      r.error = line["error"].get<std::string>();
    }
  }
  return results;
}

}  // namespace qv::config
