#pragma once
// For tests: whole files read and written in one call.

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

}  // namespace qv::installer::testing_files
