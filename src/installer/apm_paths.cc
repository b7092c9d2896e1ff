/*
 * Derives the APM directories from an install directory and keeps one set for the agent's own.
 */
#include "installer/apm_paths.h"

#include "absl/strings/str_cat.h"
#include "base/install_paths.h"
#include "base/strview.h"

namespace qv::installer::apm {

APMDirs APMDirs::For(std::string_view install_dir) {
  auto join = [&](std::string_view rel) {
    return base::CleanPath(absl::StrCat(base::ToAbsl(install_dir), "/", base::ToAbsl(rel)));
  };
  return {join("apm_inject/"), join("apm_inject/inject"), join("apm_inject/lib"),
          join("apm_inject/log")};
}

const APMDirs& APMPaths() {
  // Built on first use and never freed, so the reference stays valid even during exit.
  static const APMDirs* dirs = new APMDirs(APMDirs::For(base::InstallDir()));
  return *dirs;
}

}  // namespace qv::installer::apm
