// ReadEnv of the host-object input: the container-mode overrides.
#include <nlohmann/json.hpp>

#include "absl/strings/ascii.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "gotext/go_strconv.h"
#include "gotext/trim_string.h"
#include "config/apply/load_envs.h"
#include "inputs/hostobject/input.h"

namespace qv::inputs::hostobject {

namespace input_env {
namespace {

// Applies environment overrides to the host-object configuration. ReadEnv hands EnvReader a suffix
// and a config field; the reader looks the suffix up under the shared prefix in the caller's map
// and writes the field when the variable is there and parses, so earlier settings outlive a
// missing or bad value. Lists and tags merge into what the config holds, while maps and patterns
// replace it. The host root and the nsenter switch are asked of ProcessEnv, not of the map.
constexpr const char* kPrefix = "ENV_INPUT_HOSTOBJECT_";

// Go's %v of a map of texts: map[k1:v1 k2:v2].
std::string ShowMap(const StringMap& m) {
  std::vector<std::string> items;
  for (const auto& [k, v] : m) items.push_back(k + ":" + v);
  return "map[" + absl::StrJoin(items, " ") + "]";
}

// An empty list and a list holding one empty text both show as [].
std::string ShowList(const std::vector<std::string>& l) {
  return "[" + absl::StrJoin(l, " ") + "]";
}

// Keeps references to the map and the logger, so it must not outlive either; ReadEnv uses it as a
// local.
class EnvReader {
 public:
  EnvReader(const std::map<std::string, std::string>& envs, base::Logger& log)
      : envs_(envs), log_(log) {}

  // Null means the variable is absent; one set to empty text gives a pointer to that empty text,
  // and callers tell the two apart. The pointer goes into the map and lasts as long as the entry.
  const std::string* Get(const std::string& suffix) const {
    auto it = envs_.find(kPrefix + suffix);
    return it == envs_.end() ? nullptr : &it->second;
  }
  void Bool(const std::string& suffix, bool* out) const {
    const std::string* v = Get(suffix);
    if (!v) return;
    absl::StatusOr<bool> b = gotext::ParseBool(*v);
    if (!b.ok()) {
      log_.Warnf("parse %s%s to bool: %s, ignore", kPrefix, suffix, b.status().message());
      return;
    }
    *out = *b;
  }
  // Appends the comma-separated parts; true when the variable is there.
  bool List(const std::string& suffix, std::vector<std::string>* out) const {
    const std::string* v = Get(suffix);
    if (!v) return false;
    // Parts are not trimmed or dropped: "a,,b" appends three texts, the middle one empty, and an
    // empty variable appends one empty text.
    for (absl::string_view part : absl::StrSplit(*v, ',')) out->emplace_back(part);
    return true;
  }
  // Takes a JSON object of texts, all or nothing: one value of another type rejects the whole
  // variable.
  void TextMap(const std::string& suffix, const std::string& key, StringMap* out) const {
    const std::string* v = Get(suffix);
    if (!v) return;
    // Filled apart from *out, so that a failure halfway through leaves the old map whole.
    StringMap m;
    std::string err;
    try {
      nlohmann::json j = nlohmann::json::parse(*v);
      if (!j.is_object()) {
        err = "json: cannot unmarshal into map of texts";
      } else {
        for (const auto& [k, val] : j.items()) {
          if (!val.is_string()) {
            err = "json: cannot unmarshal non-text value of " + k;
            break;
          }
          m[k] = val.get<std::string>();
        }
      }
    } catch (const nlohmann::json::exception& e) {
      err = e.what();
    }
    if (!err.empty()) {
      log_.Warnf("parse %s%s: %s, ignore", kPrefix, suffix, err);
      return;
    }
    *out = std::move(m);
    // Shows *out because m has been moved from by now.
    log_.Infof("loaded %s from ENV: %s", key, ShowMap(*out));
  }

 private:
  const std::map<std::string, std::string>& envs_;
  base::Logger& log_;
};

}  // namespace
}  // namespace input_env

void HostObjectInput::ReadEnv(const std::map<std::string, std::string>& envs) {
  input_env::EnvReader r(envs, *l_);
  HostObjectConfig& c = cfg_;
  r.Bool("ENABLE_NET_VIRTUAL_INTERFACES", &c.EnableNetVirtualInterfaces);
  std::vector<std::string> added;
  if (r.List("EXTRA_DEVICE", &added)) {
    c.ExtraDevice.insert(c.ExtraDevice.end(), added.begin(), added.end());
    l_->Debugf("add extra_device from ENV: %s", input_env::ShowList(added));
  }
  // List appends, so without this the extra devices would land in the exclude list too.
  added.clear();
  if (r.List("EXCLUDE_DEVICE", &added)) {
    c.ExcludeDevice.insert(c.ExcludeDevice.end(), added.begin(), added.end());
    l_->Debugf("add exlude_device from ENV: %s", input_env::ShowList(added));
  }
  r.Bool("ENABLE_ZERO_BYTES_DISK", &c.IgnoreZeroBytesDisk);
  r.Bool("CLOUD_META_AS_ELECTION_TAGS", &c.EnableCloudHostTagsGlobalElection);
  r.Bool("CLOUD_META_AS_HOST_TAGS", &c.EnableCloudHostTagsGlobalHost);
  if (const std::string* v = r.Get("TAGS")) {
    // Overwrites tags of the same key and keeps the rest: a=1 over {a:0, b:2} gives {a:1, b:2}.
    for (const auto& [k, val] : config::ParseGlobalTags(*v, l_.get())) c.Tags[k] = val;
  }
  r.Bool("CLOUD_AWS_IMDS_V2", &c.EnableCloudAWSIMDSv2);
  r.Bool("CLOUD_AWS_IPV6", &c.EnableCloudAWSIPv6);
  if (auto it = envs.find("ENV_CLOUD_PROVIDER"); it != envs.end()) {
    std::string p = absl::AsciiStrToLower(gotext::TrimString(it->second));
    // Compared after trimming and lower-casing, so " AWS \n" matches aws. A name not listed leaves
    // the tag as it was.
    for (const char* known : {"aws", "gcp", "azure", "aliyun", "hwcloud", "tencent"}) {
      if (p == known) c.Tags["cloud_provider"] = p;
    }
  }
  r.TextMap("CLOUD_META_URL", "cloud_meta_url", &c.CloudMetaURL);
  r.TextMap("CLOUD_META_TOKEN_URL", "cloud_meta_token_url", &c.CloudMetaTokenURL);
  if (const std::string* v = r.Get("DISABLE_CLOUD_PROVIDER_SYNC")) {
    absl::StatusOr<bool> b = gotext::ParseBool(*v);
    // One-way switch: false or unparsable text is logged and does not clear a setting made
    // earlier.
    if (b.ok() && *b) {
      l_->Info("cloud sync disabled");
      c.DisableCloudProviderSync = true;
    } else {
      l_->Debugf("strconv.ParseBool: %s, ignored",
                 b.ok() ? std::string(*v) : std::string(b.status().message()));
    }
  }
  host_root_ = "/rootfs";
  // The later name wins, so ENV_HOST_ROOT beats HOST_ROOT; an empty value counts as unset and
  // keeps what came before.
  for (const char* name : {"HOST_ROOT", "ENV_HOST_ROOT"}) {
    std::optional<std::string> v = ProcessEnv(name);
    if (v && !v->empty()) host_root_ = *v;
  }
  if (const std::string* v = r.Get("IGNORE_FSTYPES"); v && !v->empty()) c.IgnoreFSTypes = *v;
  if (const std::string* v = r.Get("IGNORE_MOUNTPOINTS"); v && !v->empty()) {
    c.IgnoreMountpoints = *v;
  }
  // Also one-way: a false or bad value leaves the configured flag alone, here without a log line.
  if (std::optional<std::string> v = ProcessEnv("ENV_INPUT_HOSTOBJECT_USE_NSENTER")) {
    absl::StatusOr<bool> b = gotext::ParseBool(*v);
    if (b.ok() && *b) c.UseNSEnterDiskstatsImpl = true;
  }
}

}  // namespace qv::inputs::hostobject
