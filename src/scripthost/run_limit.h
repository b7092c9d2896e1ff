#pragma once
// The stop of one script run on a fed point: the agent's exit signal, or the
// run's time limit, whichever comes first. The run ends at its next
// statement. Once fired it stays fired, so the caller can tell a stopped run
// from one that ended by itself. One run, one thread.

#include <string>

#include "absl/time/time.h"
#include "script/task.h"

namespace qv::scripthost {

// How long a script may run on one fed point.
inline constexpr absl::Duration kFedRunLimit = absl::Seconds(15);

class RunLimit final : public script::Signal {
 public:
  explicit RunLimit(absl::Duration limit = kFedRunLimit)
      : limit_(limit), deadline_(absl::Now() + limit) {}
  bool ExitSignal() override;
  bool Fired() const { return fired_; }
  // Why it fired: "the agent is exiting" or "it ran longer than 15s".
  std::string Cause() const;

 private:
  absl::Duration limit_;
  absl::Time deadline_;
  bool fired_ = false;
};

}  // namespace qv::scripthost
