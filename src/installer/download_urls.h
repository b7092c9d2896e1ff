#pragma once
// The download addresses of a release, built from one base: the
// -installer_base_url text when given (used as it is when it begins with
// "http", else with "https://" in front), else the build-time base with
// "https://". The base text itself must parse as a URL ("%q can not parse to
// URL: %w"); each address is the base joined with its file name.

#include "absl/status/status.h"
#include "installer/installer_args.h"

namespace qv::installer {

// Fills the eight address fields of `args` in the order data, upgrader,
// agent, lite, eBPF linker, APM launcher, Java agent, PHP tracer. A join
// error is returned at once; the fields filled before it keep their values.
absl::Status UpdateDownloadURLs(InstallerArgs* args);

// The download base with its scheme, as UpdateDownloadURLs uses it; the IP
// database and the side installers build their addresses from it too.
std::string DownloadBase(const InstallerArgs& args);

}  // namespace qv::installer
