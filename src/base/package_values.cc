/*
 * Builds two paths from the install directories and hands out two shared errors, each created on
 * first use and returned by reference from then on.
 */
#include "base/package_values.h"

#include "base/install_paths.h"

namespace qv::base {

std::string LogtailHistoryPath() { return JoinToCacheDir("logtail.history"); }

std::string RemoteJobScriptDir() { return CleanPath(Paths().TemplateDir + "/service-task"); }

const absl::Status& ErrReadZero() {
  static const absl::Status e = absl::DataLossError("read 0");
  return e;
}

const absl::Status& ErrUnknownCharacterEncoding() {
  static const absl::Status e = absl::InvalidArgumentError("unknown character encoding");
  return e;
}

}  // namespace qv::base
