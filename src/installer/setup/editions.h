#pragma once
// The agent edition: -lite, else -sordane (Go boolean texts), else on an
// upgrade the "Build Tag:" line of the installed agent's "version" output.
// Sets IsLite and IsSordane; a bad flag text or an agent that cannot tell its
// version is a warning and the standard edition.

#include <string>

#include "installer/installer_args.h"

namespace qv::installer::setup {

// `agent_path` is the installed agent executable (<install>/quorvel).
void SetQuorvelLiteAndSordane(InstallerArgs& args, const std::string& agent_path);

}  // namespace qv::installer::setup
