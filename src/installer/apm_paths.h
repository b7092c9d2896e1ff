#pragma once
// The APM directories under an install directory: the root, the unpacked
// launcher, the tracer libraries and a log directory.

#include <string>
#include <string_view>

namespace qv::installer::apm {

struct APMDirs {
  static APMDirs For(std::string_view install_dir);

  std::string APMInjectDir;          // <install>/apm_inject
  std::string APMInjectLauncherDir;  // <install>/apm_inject/inject
  std::string APMInjectLibDir;       // <install>/apm_inject/lib
  std::string APMInjectLogDir;       // <install>/apm_inject/log
};

// The directories under the agent's install directory.
const APMDirs& APMPaths();

}  // namespace qv::installer::apm
