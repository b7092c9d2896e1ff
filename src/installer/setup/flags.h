#pragma once
// The installer's flags onto the main configuration record.
//
// LoadInstallerArgs applies every configuration flag in its fixed order onto
// `cfg`; its errors are the gateway step's ("getHalvern: <cause>") and a
// refused -listen/-port, after which nothing further is applied and the road
// ends. It writes the inline
// input configurations of -input-configs into the configuration directory and
// may set HTTPListen/HTTPPort of `args` (the listen address it derived).
// injectDefInputs merges the default input list into default_enabled_inputs
// and writes hostobject.conf for -cloud-provider. Log lines go to "upgrade";
// tokens and proxy passwords are masked in them.

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "config/config.h"
#include "installer/installer_args.h"
#include "installer/setup/install_host.h"

namespace qv::installer::setup {

// The checks of the flags that can refuse a run, made before anything on
// the host is touched: the gateway token, -listen/-port against the
// configured listen address of `cfg`, and the service user (-user-name must
// exist as a user and a group).
absl::Status CheckInstallerArgs(const InstallerArgs& args, const config::Config& cfg,
                                const InstallHost& host = LocalInstallHost());

// pipeline.ipdb_type names the database the download installed, if any.
void ApplyInstalledIPDB(const InstallerArgs& args, config::Config& cfg);

absl::Status LoadInstallerArgs(InstallerArgs& args, config::Config& cfg,
                               const InstallHost& host = LocalInstallHost());

absl::Status injectDefInputs(const InstallerArgs& args, config::Config& cfg,
                             const InstallHost& host = LocalInstallHost());

// The built-in default inputs, in their fixed order.
const std::vector<std::string>& DefaultInputs();

std::vector<std::string> mergeDefaultInputs(const std::vector<std::string>& defaults,
                                            const std::vector<std::string>& enabled, bool append);

// The host-object input configuration enabling `provider` as its
// cloud_provider tag.
std::string preEnableHostobjectInput(std::string_view provider);

}  // namespace qv::installer::setup
