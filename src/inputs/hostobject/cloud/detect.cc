/*
 * Probes the cloud providers one at a time and settles on the first match. SetCloudProvider runs
 * the loop and matchCloudProvider judges a single provider. The signals are looked at only after a
 * failed match, so a provider that matched is returned even if a signal has closed meanwhile.
 */
#include "inputs/hostobject/cloud/detect.h"

namespace qv::inputs::hostobject::cloud {

bool matchCloudProvider(std::string_view provider, const CloudSettings& s, MetaClient& client) {
  absl::StatusOr<CloudRecord> r = SyncCloudInfo(provider, s, client, /*probe_only=*/true);
  if (!r.ok()) return false;
  auto id = r->find("instance_id");
  // "-" is the client's mark for a failed read, so it does not count as an id.
  if (id == r->end() || id->second == "-") return false;
  if (provider != "aws" && provider != "hwcloud") return true;

  constexpr std::string_view kZoneID = "/placement/availability-zone-id";
  auto configured = s.meta_url.find(std::string(provider));
  std::string base = configured != s.meta_url.end() ? configured->second
                                                    : s.addresses.shared + "/latest/meta-data";
  if (provider == "aws" && s.aws_imds_v2) {
    std::string v2_base = s.aws_ipv6 ? s.addresses.aws_ipv6 + "/latest/meta-data" : base;
    if (client.metaGetV2(v2_base + std::string(kZoneID), AWSAuthConfig(s)) != "-") return true;
    // The plain read below must go to the same host as the token read, which matters when IPv6 is
    // on.
    base = v2_base;
  }
  // The same read decides both ways: an answer confirms aws and rules out hwcloud, while "-" does
  // the reverse.
  bool aws_only_entry = client.metaGet(base + std::string(kZoneID)) != "-";
  return provider == "aws" ? aws_only_entry : !aws_only_entry;
}

absl::StatusOr<std::string> SetCloudProvider(const CloudSettings& s, MetaClient& client) {
  for (const std::string& p : ProviderOrder()) {
    if (matchCloudProvider(p, s, client)) return p;
    if (client.StopClosed()) {
      client.Log().Infof("%s return on sem", "hostobject");
      return std::string();
    }
    if (client.ExitClosed()) {
      client.Log().Infof("%s exit on sem", "hostobject");
      return std::string();
    }
  }
  return absl::NotFoundError("did not match any cloud provider");
}

}  // namespace qv::inputs::hostobject::cloud
