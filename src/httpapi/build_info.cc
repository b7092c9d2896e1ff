/*
 * Holds the facts the agent reports about its build and its run. The build values come from macros
 * and the target architecture and are fixed after first use; the run id can be replaced at any
 * time under a lock.
 */
#include "httpapi/build_info.h"

#include <mutex>

#include "gotext/go_duration.h"
#include "base/install_paths.h"

namespace qv::httpapi {

const std::string& Version() {
  static const std::string v = QV_VERSION;
  return v;
}

const std::string& Commit() {
  static const std::string v = QV_COMMIT;
  return v;
}

const std::string& BuildAt() {
  static const std::string v = QV_BUILD_AT;
  return v;
}

const std::string& BuildOS() {
  static const std::string v = "linux";
  return v;
}

const std::string& BuildArch() {
#if defined(__x86_64__)
  static const std::string v = "amd64";
#elif defined(__aarch64__)
  static const std::string v = "arm64";
#elif defined(__i386__)
  static const std::string v = "386";
#elif defined(__arm__)
  static const std::string v = "arm";
#else
  static const std::string v = "unknown";
#endif
  return v;
}

absl::Time StartTime() {
  static const absl::Time t = absl::Now();
  return t;
}

std::string UptimeText() { return gotext::DurationString(absl::Now() - StartTime()); }

namespace {
struct RunIDSlot {
  std::mutex mu;
  std::string id;
};
// The slot is never deleted, so threads still running at exit can use it.
RunIDSlot& RunID() {
  static auto* slot = new RunIDSlot();
  return *slot;
}
}  // namespace

// Returns a copy, because a reference would be read after the lock is released.
std::string RuntimeID() {
  std::lock_guard lock(RunID().mu);
  return RunID().id;
}

void SetRuntimeID(std::string id) {
  std::lock_guard lock(RunID().mu);
  RunID().id = std::move(id);
}

// Read from the switches at each call, so a later configuration shows at once.
std::string HostName() { return base::Switches().GlobalHostName; }

}  // namespace qv::httpapi
