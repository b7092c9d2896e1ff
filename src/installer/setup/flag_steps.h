#pragma once
// The single steps of LoadInstallerArgs and injectDefInputs (flags.h), each
// changing one part of the record; callable on their own.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "config/config.h"
#include "gateway/halvern.h"
#include "installer/installer_args.h"
#include "installer/setup/install_host.h"

namespace qv::installer::setup {

// The gateway section built from -halvern; "empty token" or CheckToken's
// error when its first token is missing or malformed.
absl::StatusOr<std::unique_ptr<gateway::Halvern>> getHalvern(const InstallerArgs& args);
// getHalvern onto the record (when -halvern is set), sinker flags, proxy.
absl::Status loadHalvern(const InstallerArgs& args, config::Config& cfg);

// min(percent, 100) x cpus / 100.
double CoresFromPercent(double percent, int num_cpu);
// The resource-limit flags onto [resource_limit]; returns the derived CPU
// percentage (0 when the limits are off).
double loadResourceLimit(const InstallerArgs& args, config::Config& cfg, int num_cpu);

void loadHTTPPublicAPIs(const InstallerArgs& args, config::Config& cfg);
// -listen and -port onto http_api.listen; a result that is not a host name
// or an IP address with a port in 1..65535 is refused and nothing changes.
absl::Status loadHTTPServerSet(InstallerArgs& args, config::Config& cfg);
// What loadHTTPServerSet makes of the configured `current` address: the new
// address (HTTPListen/HTTPPort of `args` take its host and port), nullopt
// when `current` does not resolve, or the reason it is refused.
absl::StatusOr<std::optional<std::string>> DeriveHTTPListen(InstallerArgs& args,
                                                            const std::string& current);
// OK for an empty host, an IP address (IPv6 optionally bracketed) or a host
// name, with a port in 1..65535.
absl::Status CheckHTTPListen(const std::string& host, int port);
// "host:port", the host bracketed when it is an IPv6 address.
std::string JoinHostPort(const std::string& host, int port);

void addConfdConfig(const InstallerArgs& args, config::Config& cfg);

// Writes the -input-configs files into host.conf_dir; the first failed write
// stops the walk and is returned.
absl::Status processInputConfigs(const InstallerArgs& args, const InstallHost& host);

// Writes hostobject.conf for an accepted -cloud-provider.
absl::Status injectCloudProvider(const InstallerArgs& args, const InstallHost& host);

// Writes a configuration file by temporary file and rename with `mode`,
// owned by the service user of `args` when one exists in the host's account
// files.
absl::Status WriteConfFile(const std::string& path, std::string_view data, mode_t mode,
                           const InstallerArgs& args, const InstallHost& host);

}  // namespace qv::installer::setup
