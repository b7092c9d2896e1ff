/*
 * Builds a host record by asking one provider's metadata service over HTTP. SyncCloudInfo checks
 * the name, starts from a record filled with "-", resolves the base URL and hands both to one
 * provider routine, which overwrites the keys its service can answer. Plain services go through a
 * key-to-path table in ReadPaths, azure and hwcloud take most values from JSON documents, and gcp
 * and volcengine follow the table with derived reads. The instance id is asked for first, so that
 * a probe can stop early when it stays "-".
 */
#include "inputs/hostobject/cloud/providers.h"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/strview.h"

namespace qv::inputs::hostobject::cloud {

namespace {

// Every record carries all of these keys, so readers may use at() without a check. No provider
// routine sets description or instance_status; they stay "-".
constexpr const char* kKeys[] = {
    "cloud_provider",
    "description",
    "instance_id",
    "instance_name",
    "instance_type",
    "instance_charge_type",
    "instance_network_type",
    "instance_status",
    "security_group_id",
    "private_ip",
    "zone_id",
    "region",
    "project_id",
};

CloudRecord EmptyRecord(std::string_view provider) {
  CloudRecord r;
  for (const char* k : kKeys) r[k] = "-";
  // Must follow the loop: cloud_provider is one of kKeys and would be reset to "-" otherwise.
  r["cloud_provider"] = std::string(provider);
  return r;
}

// The read of one key, given the path under the base URL.
using Read = std::function<std::string(const std::string& path)>;

// Fills `r` from (key, path) pairs; the first pair is the instance id.
bool ReadPaths(CloudRecord& r, const Read& read,
               std::initializer_list<std::pair<const char*, const char*>> paths, bool probe_only) {
  // Reads run in table order, so the id has to stay first for the early stop to save anything. A
  // true result means only that the loop ran to its end, not that values were found.
  for (const auto& [key, path] : paths) {
    r[key] = read(path);
    // Only "-" counts as a missing id; an empty answer is a value and the reads go on. Outside a
    // probe a missing id stops nothing.
    if (probe_only && std::string_view(key) == "instance_id" && r[key] == "-") return false;
  }
  return true;
}

std::string LastPart(const std::string& s, char sep) {
  // "zones/local" gives "local". Text without the separator comes back whole, so a "-" from a
  // failed read passes through unchanged.
  size_t at = s.rfind(sep);
  return at == std::string::npos ? s : s.substr(at + 1);
}

// A JSON object, or null (logged) when the text is none.
nlohmann::json ParseDoc(const std::optional<std::string>& body, MetaClient& c) {
  // A body that never arrived gives null without a warning from here; an empty body does reach the
  // parser and is logged as malformed.
  if (!body) return nullptr;
  try {
    nlohmann::json j = nlohmann::json::parse(*body);
    // Valid JSON of another kind, such as [1], is turned down here, because callers look members
    // up by name.
    if (j.is_object()) return j;
    c.Log().Warnf("marshal json failed: %s", "not a JSON object");
  } catch (const nlohmann::json::exception& e) {
    c.Log().Warnf("marshal json failed: %s", e.what());
  }
  return nullptr;
}

// The text members of `obj`; false when one of them is not a text (the
// document as a whole is unusable then). A missing member is empty.
bool TextMembers(const nlohmann::json& obj, std::initializer_list<const char*> names,
                 std::map<std::string, std::string>* out) {
  for (const char* n : names) {
    auto it = obj.find(n);
    // JSON null is treated like a missing member.
    if (it == obj.end() || it->is_null()) {
      (*out)[n] = "";
    } else if (it->is_string()) {
      (*out)[n] = it->get<std::string>();
    } else {
      // Members handled before this one are already in `out`, so callers may use the map only
      // after a true result.
      return false;
    }
  }
  return true;
}

void SyncAliyun(CloudRecord& r, const std::string& base, MetaClient& c, bool probe) {
  ReadPaths(
      r, [&](const std::string& p) { return c.metaGet(absl::StrCat(base, p)); },
      {{"instance_id", "/instance-id"},
       {"instance_type", "/instance/instance-type"},
       {"instance_network_type", "/network-type"},
       {"private_ip", "/private-ipv4"},
       {"zone_id", "/zone-id"},
       {"region", "/region-id"}},
      probe);
}

void SyncAWS(CloudRecord& r, const std::string& base, const AuthConfig& auth, MetaClient& c,
             bool probe) {
  // Each path goes through metaGetV2 with the same token settings; when these are off, the read
  // needs no token.
  ReadPaths(
      r, [&](const std::string& p) { return c.metaGetV2(absl::StrCat(base, p), auth); },
      {{"instance_id", "/instance-id"},
       {"instance_type", "/instance-type"},
       {"security_group_id", "/security-groups"},
       {"private_ip", "/local-ipv4"},
       {"zone_id", "/placement/availability-zone-id"},
       {"region", "/placement/region"}},
      probe);
}

void SyncAzure(CloudRecord& r, const std::string& base, MetaClient& c, bool probe) {
  nlohmann::json doc = ParseDoc(c.metadataGetByHeader(base + "?api-version=2021-02-01"), c);
  std::map<std::string, std::string> m;
  // The order of these tests matters: operator[] on this non-const document would insert a null
  // "compute" if contains() had not been asked first.
  if (doc.is_object() && doc.contains("compute") && doc["compute"].is_object() &&
      TextMembers(doc["compute"], {"location", "name", "vmId", "zone", "vmSize"}, &m)) {
    // Copied only once all five members passed, so {"vmId":7} leaves all five keys at "-", whereas
    // a member that is merely missing turns its key into an empty text.
    r["instance_id"] = m["vmId"];
    r["instance_name"] = m["name"];
    r["instance_type"] = m["vmSize"];
    r["zone_id"] = m["zone"];
    r["region"] = m["location"];
  }
  if (probe && r["instance_id"] == "-") return;
  // This body is stored as received, with no trimming, so a trailing newline stays in the value. A
  // failed read gives an empty text here, not "-".
  r["private_ip"] = c.metadataGetByHeader(base +
                                          "/network/interface/0/ipv4/ipAddress/0/privateIpAddress"
                                          "?api-version=2021-02-01&format=text")
                        .value_or("");
}

void SyncGCP(CloudRecord& r, const std::string& base, MetaClient& c, bool probe) {
  auto read = [&](const std::string& p) { return c.metadataGetByHeaderGCP(absl::StrCat(base, p)); };
  if (!ReadPaths(r, read,
                 {{"instance_id", "/instance/id"},
                  {"instance_name", "/instance/name"},
                  {"private_ip", "/instance/network-interfaces/0/ip"},
                  {"project_id", "/project/project-id"}},
                 probe)) {
    return;
  }
  r["instance_type"] = LastPart(read("/instance/machine-type"), '/');
  std::string zone = LastPart(read("/instance/zone"), '/');
  r["zone_id"] = zone;
  // The region is the zone without its last part: "us-central1-a" splits into us, central1 and a,
  // and gives "us-central1".
  std::vector<std::string> parts = absl::StrSplit(zone, '-');
  // A "-" zone splits into two empty parts and would give an empty region, hence the explicit
  // test. A zone without a dash, such as "local", has one part and no region.
  if (zone != "-" && parts.size() > 1) {
    parts.pop_back();
    r["region"] = absl::StrJoin(parts, "-");
  } else {
    r["region"] = "-";
  }
}

// Every `member` of the objects of list `list`, each followed by a blank;
// "-" without a usable document.
std::string ListMembers(const nlohmann::json& doc, const char* list, const char* member) {
  if (!doc.is_object()) return "-";
  std::string out;
  auto it = doc.find(list);
  // A usable document without the list gives an empty text, unlike the "-" for no document at all.
  if (it == doc.end() || !it->is_array()) return out;
  for (const auto& e : *it) {
    if (!e.is_object()) continue;
    auto v = e.find(member);
    if (v != e.end() && v->is_string()) absl::StrAppend(&out, v->get<std::string>());
    // The blank is added even when the member is missing, so each object leaves a mark; two
    // networks of type vpc give "vpc vpc ". Entries that are not objects leave nothing.
    absl::StrAppend(&out, " ");
  }
  return out;
}

// The two openstack documents come from the shared address and only the security groups from
// `base`, so a meta_url entry for hwcloud moves just that last read.
void SyncHWCloud(CloudRecord& r, const std::string& base, const std::string& shared, MetaClient& c,
                 bool probe) {
  nlohmann::json doc = ParseDoc(c.metadataGet(shared + "/openstack/latest/meta_data.json"), c);
  std::map<std::string, std::string> m;
  if (doc.is_object() &&
      TextMembers(doc, {"uuid", "name", "instance_type", "availability_zone", "region_id"}, &m)) {
    r["instance_id"] = m["uuid"];
    r["instance_name"] = m["name"];
    r["instance_type"] = m["instance_type"];
    r["zone_id"] = m["availability_zone"];
    r["region"] = m["region_id"];
  }
  if (probe && r["instance_id"] == "-") return;
  std::optional<std::string> net_body =
      c.metadataGet(shared + "/openstack/latest/network_data.json");
  // An empty body skips the parser, which avoids a warning; both lists then read "-".
  nlohmann::json net =
      net_body && !net_body->empty() ? ParseDoc(net_body, c) : nlohmann::json(nullptr);
  r["instance_network_type"] = ListMembers(net, "networks", "type");
  r["private_ip"] = ListMembers(net, "links", "local_ipv4");
  r["security_group_id"] = c.metaGet(base + "/security-groups");
}

void SyncTencent(CloudRecord& r, const std::string& base, MetaClient& c, bool probe) {
  ReadPaths(
      r, [&](const std::string& p) { return c.metaGet(absl::StrCat(base, p)); },
      {{"instance_id", "/instance-id"},
       {"instance_name", "/instance-name"},
       {"instance_type", "/instance/instance-type"},
       {"instance_charge_type", "/payment/charge-type"},
       {"security_group_id", "/instance/security-group"},
       {"private_ip", "/local-ipv4"},
       {"zone_id", "/placement/zone"},
       {"region", "/placement/region"}},
      probe);
}

// A MAC address as the service writes it; anything else would change the
// path of the next read.
bool IsMacText(std::string_view s) {
  if (s.empty()) return false;
  for (char ch : s) {
    // Only the character set is checked, not length or grouping. "../../x" fails at its first dot,
    // so it cannot climb to another path.
    if (!absl::ascii_isxdigit(static_cast<unsigned char>(ch)) && ch != ':' && ch != '-') {
      return false;
    }
  }
  return true;
}

void SyncVolcengine(CloudRecord& r, const std::string& base, MetaClient& c, bool probe) {
  auto read = [&](const std::string& p) { return c.metaGet(absl::StrCat(base, p)); };
  if (!ReadPaths(r, read,
                 {{"instance_id", "/instance_id"},
                  {"instance_name", "/hostname"},
                  {"instance_type", "/instance_type_id"},
                  {"instance_charge_type", "/payment/charge_type"},
                  {"private_ip", "/private_ipv4"},
                  {"zone_id", "/availability_zone"},
                  {"region", "/region_id"}},
                 probe)) {
    return;
  }
  std::string mac = read("/mac");
  // The read below still goes out, with "-" in place of the address.
  if (!IsMacText(mac)) mac = "-";
  r["security_group_id"] =
      read(absl::StrCat("/network/interfaces/macs/", mac, "/security_group_ids"));
}

}  // namespace

const std::vector<std::string>& ProviderOrder() {
  // Doubles as the list of valid names in SyncCloudInfo. A name added here also needs a branch
  // there and in BaseURL, or its record stays at "-".
  static const std::vector<std::string> kOrder = {"aliyun",  "aws",        "tencent", "azure",
                                                  "hwcloud", "volcengine", "gcp"};
  return kOrder;
}

std::string BaseURL(const CloudSettings& s, std::string_view provider) {
  // A configured entry is used verbatim, path included, and wins over both the default address and
  // the IPv6 switch.
  if (auto it = s.meta_url.find(std::string(provider)); it != s.meta_url.end()) return it->second;
  const MetaAddresses& a = s.addresses;
  if (provider == "aliyun") return a.aliyun + "/latest/meta-data";
  if (provider == "aws") return (s.aws_ipv6 ? a.aws_ipv6 : a.shared) + "/latest/meta-data";
  if (provider == "azure") return a.shared + "/metadata/instance";
  if (provider == "gcp") return a.shared + "/computeMetadata/v1";
  if (provider == "hwcloud") return a.shared + "/latest/meta-data";
  if (provider == "tencent") return a.tencent + "/latest/meta-data";
  if (provider == "volcengine") return a.volcengine + "/latest";
  return "";
}

AuthConfig AWSAuthConfig(const CloudSettings& s) {
  if (!s.aws_imds_v2) return {};
  AuthConfig a;
  a.Enable = true;
  auto it = s.meta_token_url.find("aws");
  // Looked up apart from meta_url: moving only the AWS base URL leaves token requests at the
  // default address.
  a.TokenURL = it != s.meta_token_url.end()
                   ? it->second
                   : (s.aws_ipv6 ? s.addresses.aws_ipv6 : s.addresses.shared) + "/latest/api/token";
  a.AuthHeader = "X-aws-ec2-metadata-token";
  a.TTLHeader = "X-aws-ec2-metadata-token-ttl-seconds";
  a.TokenTTL = s.token_ttl;
  a.MaxTokenTTL = kAWSMaxTokenTTL;
  return a;
}

absl::StatusOr<CloudRecord> SyncCloudInfo(std::string_view provider, const CloudSettings& s,
                                          MetaClient& client, bool probe_only) {
  const auto& order = ProviderOrder();
  // Unknown names are refused before any request is sent.
  if (std::find(order.begin(), order.end(), provider) == order.end()) {
    return absl::InvalidArgumentError(
        absl::StrCat("unknown cloud_provider: ", base::ToAbsl(provider)));
  }
  CloudRecord r = EmptyRecord(provider);
  std::string base = BaseURL(s, provider);
  if (provider == "aliyun") SyncAliyun(r, base, client, probe_only);
  if (provider == "aws") SyncAWS(r, base, AWSAuthConfig(s), client, probe_only);
  if (provider == "azure") SyncAzure(r, base, client, probe_only);
  if (provider == "gcp") SyncGCP(r, base, client, probe_only);
  if (provider == "hwcloud") SyncHWCloud(r, base, s.addresses.shared, client, probe_only);
  if (provider == "tencent") SyncTencent(r, base, client, probe_only);
  if (provider == "volcengine") SyncVolcengine(r, base, client, probe_only);
  // The status is OK even when every read failed; a caller has to look at instance_id to tell.
  return r;
}

}  // namespace qv::inputs::hostobject::cloud
