#pragma once
// For tests: whole files read and written in one call, shell commands, and
// the installer program of this build.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qv::installer::testing_files {

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes text to path, making its directories.
inline void Put(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The exit code of `sh -c cmd`, -1 when it did not exit.
inline int Sh(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// CTest names the build directory; run by hand, a test sits in
// <build>/src/installer.
inline std::filesystem::path InstallerProgram() {
  const char* env = std::getenv("QV_BUILD_DIR");
  std::filesystem::path build =
      env && *env ? std::filesystem::path(env)
                  : std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../..";
  return build / "apps/quorvel-installer/quorvel-installer";
}

}  // namespace qv::installer::testing_files
