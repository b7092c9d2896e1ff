#pragma once
// The installer's road: one run from the parsed command line to a running
// agent. Flag step (download addresses, -info, install log, edition, upgrader
// stop, -download-only, offline archives, proxy, working directories, flags
// onto the configuration, service user), then: service object, agent stop,
// legacy move, download (5 attempts), install or upgrade, start, command
// links, version poll, upgrader service, closing hint.
//
// The result is the process's exit code (kExit...): a run that did not end
// with a working install says so by a non-zero code and an error line on the
// console and in the log, naming the cause. Fatal log lines end the process
// with 1; a command line that does not parse ends it with 2.

#include <string>

#include "config/config.h"
#include "installer/installer_args.h"
#include "installer/road/setup_steps.h"
#include "installer/road/version_poll.h"

namespace qv::installer::road {

inline constexpr int kExitOK = 0;        // installed or upgraded; -info; -download-only done
inline constexpr int kExitFatal = 1;     // a fatal line: install or configuration write failed
inline constexpr int kExitDownload = 3;  // nothing fetched or unpacked: every attempt failed,
                                         // a local archive missing, unverified or refused
inline constexpr int kExitService = 4;   // the agent service could not be installed, handed
                                         // to its user or started
inline constexpr int kExitFlags = -1;    // refused flags (255 as the shell sees it)

struct RoadOptions {
  SetupSteps steps = DefaultSetupSteps();
  PollPlan poll;
  std::string legacy_dir;  // the legacy install directory
  // The documentation site, for the two pointer lines.
  std::string docs_base = "https://docs.quorvel.example";
};

RoadOptions DefaultRoadOptions();

int RunRoad(InstallerArgs& args, config::Config& cfg, const RoadOptions& options);

// The flag step; an error ends the road with "applyFlags: <text>" and -1.
// Sets *exit_now (with its code) for -info and -download-only.
absl::Status ApplyFlags(InstallerArgs& args, config::Config& cfg, const RoadOptions& options,
                        int* exit_now);

}  // namespace qv::installer::road
