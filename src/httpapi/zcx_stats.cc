/*
 * Builds the status content by splicing the input registry's configuration table into the text of
 * the installed snapshot. SetStatsSource swaps one process-wide callback under a mutex;
 * GetQuorvelStats copies it, calls it and checks only the outer braces of what it returns.
 */
#include "httpapi/zcx_stats.h"

#include <mutex>

#include "absl/strings/str_cat.h"
#include "absl/strings/strip.h"
#include "inputs/registry.h"

namespace qv::httpapi {
namespace zcx_stats {
namespace {

std::mutex& Mu() {
  static auto* mu = new std::mutex();
  return *mu;
}
StatsSource& Source() {
  static auto* source = new StatsSource();
  return *source;
}

}  // namespace
}  // namespace zcx_stats

void SetStatsSource(StatsSource source) {
  std::lock_guard lock(zcx_stats::Mu());
  zcx_stats::Source() = std::move(source);
}

absl::StatusOr<std::string> GetQuorvelStats() {
  StatsSource source;
  {
    // Only the copy is made under the lock, so a slow source does not hold up SetStatsSource and
    // may even call it.
    std::lock_guard lock(zcx_stats::Mu());
    source = zcx_stats::Source();
  }
  absl::StatusOr<std::string> snapshot =
      source ? source() : absl::UnavailableError("no status snapshot in this process");
  if (!snapshot.ok()) {
    return absl::Status(snapshot.status().code(),
                        absl::StrCat("get stats failed: ", snapshot.status().message()));
  }
  absl::string_view object = absl::StripAsciiWhitespace(*snapshot);
  if (!absl::ConsumePrefix(&object, "{") || !absl::ConsumeSuffix(&object, "}")) {
    return absl::InternalError("get stats failed: the snapshot is not a JSON object");
  }
  object = absl::StripAsciiWhitespace(object);
  inputs::Registry& registry = inputs::DefaultRegistry();
  registry.SetQuorvelConfig();
  const std::string config_info = registry.ConfigInfo().ToJson();
  // {"a":1} was cut down to "a":1 and needs the comma; { } was cut down to nothing, and a comma
  // there would make the JSON invalid.
  return absl::StrCat("{", object, object.empty() ? "" : ",", "\"config_info\":", config_info, "}");
}

}  // namespace qv::httpapi
