/*
 * Keeps one process-wide map from upper-cased type name to maker, behind a mutex; registration,
 * creation and listing share it, so a kind registered as "http" is found as "HTTP".
 */
#include "dialtest/kinds.h"

#include <map>
#include <mutex>

#include "absl/strings/ascii.h"
#include "base/strview.h"

namespace qv::dialtest {

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, KindMaker, std::less<>> makers;
};

Registry& Kinds() {
  // Never deleted, so code running during static destruction still finds a live map.
  static Registry* r = new Registry();
  return *r;
}

std::string Upper(std::string_view s) { return absl::AsciiStrToUpper(base::ToAbsl(s)); }

}  // namespace

void RegisterKind(std::string_view type, KindMaker maker) {
  Registry& r = Kinds();
  std::lock_guard lock(r.mu);
  r.makers[Upper(type)] = std::move(maker);
}

absl::StatusOr<std::unique_ptr<TaskChild>> NewKind(std::string_view type) {
  const std::string upper = Upper(type);
  // Copied under the lock but called after it, so a maker may itself use the registry without
  // deadlocking.
  KindMaker maker;
  {
    Registry& r = Kinds();
    std::lock_guard lock(r.mu);
    if (auto it = r.makers.find(upper); it != r.makers.end()) maker = it->second;
  }
  if (!maker) return absl::InvalidArgumentError("unknown task type:" + upper);
  return maker();
}

std::vector<std::string> KindNames() {
  Registry& r = Kinds();
  std::lock_guard lock(r.mu);
  std::vector<std::string> names;
  for (const auto& [name, maker] : r.makers) names.push_back(name);
  return names;
}

}  // namespace qv::dialtest
