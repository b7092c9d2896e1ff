#pragma once
// For tests: Python's tomllib as the reference reader of the TOML texts we
// write. Tests skip when python3 (3.11 or later) is not installed.

#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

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

inline TomllibResult ParseWithTomllib(const std::string& text) {
  base::TestTempDir dir;
  const std::string path = dir.At("in.toml");
  std::ofstream(path, std::ios::binary) << text;
  std::string script = (base::TestSourceDir() / "src/config/testdata/tomllib_json.py").string();
  std::string cmd = "python3 '" + script + "' '" + path + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  TomllibResult r;
  if (p == nullptr) {
    r.error = "popen failed";
    return r;
  }
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  int status = pclose(p);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    r.ok = true;
    r.doc = nlohmann::json::parse(out);
  } else {
    r.error = out;
  }
  return r;
}

}  // namespace qv::config
