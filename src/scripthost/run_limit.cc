/*
 * Stops a script run once the exit signal is closed or the deadline has passed, and words the
 * reason for the caller.
 */
#include "scripthost/run_limit.h"

#include "base/install_paths.h"
#include "base/sem.h"
#include "gotext/go_duration.h"

namespace qv::scripthost {

bool RunLimit::ExitSignal() {
  if (!fired_) fired_ = base::Exit().IsClosed() || absl::Now() >= deadline_;
  return fired_;
}

std::string RunLimit::Cause() const {
  if (base::Exit().IsClosed()) return "the agent is exiting";
  return "it ran longer than " + gotext::DurationString(limit_);
}

}  // namespace qv::scripthost
