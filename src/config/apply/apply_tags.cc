#include <optional>

#include "absl/strings/ascii.h"
#include "base/global_tags.h"
#include "base/go_quote.h"
#include "base/install_paths.h"
#include "config/apply/apply_steps.h"

namespace qv::config {
namespace {

// A host without a usable address must not hold the start-up for ever:
// the lookup is retried a bounded number of times and gives up at exit.
std::string ResolveLocalIP(const ApplyContext& ctx, base::Logger& log) {
  const base::Sem& exit = ctx.exit != nullptr ? *ctx.exit : base::Exit();
  for (int attempt = 0;; ++attempt) {
    absl::StatusOr<std::string> ip = ctx.local_ip();
    if (ip.ok()) {
      log.Infof("get local IP: %s", base::Quote(*ip));
      return *ip;
    }
    log.Warnf("[%d] LocalIP: %s, retry...", attempt, ip.status().message());
    if (attempt + 1 >= ctx.local_ip_attempts) {
      log.Warnf("LocalIP: no address after %d attempts, using empty text", attempt + 1);
      return "";
    }
    if (!exit.SleepOrClose(absl::ToChronoNanoseconds(ctx.local_ip_pause))) {
      log.Warnf("LocalIP: exiting, using empty text");
      return "";
    }
  }
}

// Replaces the "$quorvel_ip" and "$quorvel_hostname" placeholders (also
// spelled "__quorvel_..."), compared in lower case.
void ResolvePlaceholders(Config& cfg, const ApplyContext& ctx, base::Logger& log) {
  std::optional<std::string> local_ip;
  for (auto& [key, value] : *cfg.GlobalHostTags) {
    const std::string lower = absl::AsciiStrToLower(value);
    if (lower == "$quorvel_ip" || lower == "__quorvel_ip") {
      if (!local_ip) local_ip = ResolveLocalIP(ctx, log);
      value = *local_ip;
    } else if (lower == "$quorvel_hostname" || lower == "__quorvel_hostname") {
      if (cfg.GetHostname().empty()) {
        if (absl::Status s = ctx.set_hostname(cfg); !s.ok()) {
          log.Warnf("setHostname: %s, ignored", s.message());
        }
      }
      value = cfg.GetHostname();
    } else {
      continue;
    }
    log.Infof("set global tag %s: %s", key, value);
  }
}

void SetupElectionTags(Config& cfg) {
  if (!cfg.Election) cfg.Election.emplace();
  ElectionCfg& e = *cfg.Election;
  if (!e.Tags) e.Tags.emplace();
  if (e.Enable) {
    if (e.EnableNamespaceTag) (*e.Tags)["election_namespace"] = e.Namespace;
    for (const auto& [k, v] : *e.Tags) base::SetGlobalElectionTags(k, v);
    return;
  }
  // Without elections every input reports like an elected one: the election
  // tags are the host tags.
  base::ClearGlobalElectionTags();
  base::SetGlobalElectionTagsByMap(base::GlobalHostTags());
  for (const auto& [k, v] : *cfg.GlobalHostTags) (*e.Tags)[k] = v;
}

}  // namespace

void SetupGlobalTags(Config& cfg, const ApplyContext& ctx, base::Logger& log) {
  if (!cfg.GlobalHostTags) cfg.GlobalHostTags.emplace();
  ResolvePlaceholders(cfg, ctx, log);
  StringMap& tags = *cfg.GlobalHostTags;
  if (cfg.GlobalTagsDeprecated) {
    for (const auto& [k, v] : *cfg.GlobalTagsDeprecated) tags[k] = v;
  }
  if (!tags.contains("host")) tags["host"] = cfg.GetHostname();
  for (const auto& [k, v] : tags) {
    log.Infof("set global feed tag: %s:%s", k, v);
    base::SetGlobalHostTags(k, v);
  }
  if (tags["host"] != cfg.GetHostname()) {
    log.Infof("global host tag(%s) not equal to detected hostname %s", base::Quote(tags["host"]),
              base::Quote(cfg.GetHostname()));
  }
  SetupElectionTags(cfg);
}

}  // namespace qv::config
