/*
 * Readies the gateway section of the record and starts it through Init. SetupHalvern settles the
 * addresses first, then the run mode, host name and body size, and last the tags. It reads the
 * host name and the tags from the record, so the steps that fill them must run before it.
 */
#include "base/go_quote.h"
#include "config/apply/apply_steps.h"
#include "gateway/tag_header.h"

namespace qv::config {
namespace {

constexpr int64_t kMinProtectedBodySize = 102400;

// A tag table in Go's %q form of a map: map["k":"v" ...].
std::string QuotedTags(const StringMap& tags) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, v] : tags) {
    if (!first) out += ' ';
    first = false;
    out += base::Quote(k) + ":" + base::Quote(v);
  }
  return out + "]";
}

}  // namespace

absl::Status SetupHalvern(Config& cfg, base::Logger& log) {
  if (!cfg.Halvern) return absl::FailedPreconditionError("halvern config is empty");
  gateway::Halvern& hv = *cfg.Halvern;
  if (!hv.DeprecatedURL.empty() && hv.URLs.empty()) hv.URLs = {hv.DeprecatedURL};
  // Only the first address is checked. Returning here leaves out the host name, the size floor and
  // Init, so no client is set up.
  if (!hv.URLs.empty() && hv.URLs.front() == "dev_null") {
    cfg.RunMode = 1;
    return absl::OkStatus();
  }
  cfg.RunMode = 0;
  hv.Hostname = cfg.GetHostname();
  // In protect mode a size of 50000 becomes 102400, while 102400 itself stays.
  if (cfg.ProtectMode && hv.MaxRawBodySize < kMinProtectedBodySize) {
    log.Infof("under protect mode, max-raw-body-size(%d) too small, reset to %d", hv.MaxRawBodySize,
              kMinProtectedBodySize);
    hv.MaxRawBodySize = kMinProtectedBodySize;
  }
  const StringMap host_tags = cfg.GlobalHostTags.value_or(StringMap{});
  const StringMap election_tags =
      cfg.Election && cfg.Election->Tags ? *cfg.Election->Tags : StringMap{};
  log.Infof("setup halvern with global host tags %s, election tags %s", QuotedTags(host_tags),
            QuotedTags(election_tags));
  return hv.Init({gateway::WithGlobalTags({host_tags, election_tags})});
}

}  // namespace qv::config
