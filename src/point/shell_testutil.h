#pragma once
// Runs a shell command for tests that use outside tools as oracles (protoc,
// md5sum) and returns its standard output.

#include <cstdio>
#include <string>

namespace qv::point::testutil {

// exit_status, when given, receives pclose's status (0 on success).
inline std::string ShellOutput(const std::string& cmd, int* exit_status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    if (exit_status != nullptr) *exit_status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (exit_status != nullptr) *exit_status = rc;
  return out;
}

}  // namespace qv::point::testutil
