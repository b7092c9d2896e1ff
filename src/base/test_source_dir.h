#pragma once

// The repository root, for tests that run scripts or read data kept outside
// their own module folder. CTest passes it as QV_SOURCE_DIR; run by hand, a
// test finds it above its working directory. Compiled paths (__FILE__) are
// not used: ccache builds with paths relative to the build directory, so
// caches are shared between clones.

#include <cstdlib>
#include <filesystem>

namespace qv::base {

inline std::filesystem::path TestSourceDir() {
  if (const char* env = std::getenv("QV_SOURCE_DIR"); env && *env) return env;
  std::filesystem::path dir = std::filesystem::current_path();
  for (std::filesystem::path d = dir; !d.empty(); d = d.parent_path()) {
    if (std::filesystem::exists(d / "scripts/deps.sh")) return d;
    if (d == d.root_path()) break;
  }
  return dir;
}

}  // namespace qv::base
