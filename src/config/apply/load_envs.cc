/*
 * Runs the environment loader over a configuration record and implements the groups that fit no
 * larger section. LoadEnvs binds one EnvLoader to the record, the variable source and a logger,
 * then calls its groups one after another; they share state only through the record. The order
 * matters where groups write the same member or one reads what another stored: protect mode comes
 * before the gateway group, node names before the host name, and host tags before the cluster
 * name. QuorvelInputs goes first and is the only step that can end the run.
 */
#include "config/apply/load_envs.h"

#include <limits>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "gotext/go_strconv.h"
#include "base/go_utf8.h"
#include "base/install_paths.h"
#include "base/strview.h"
#include "config/apply/env_loader.h"
#include "config/apply/env_values.h"
#include "config/atomic_file.h"

namespace qv::config {

StringMap ParseGlobalTags(std::string_view text, base::Logger* log) {
  StringMap tags;
  if (text.empty()) return tags;
  std::shared_ptr<base::Logger> owned;
  if (log == nullptr) {
    // The pointer used below is a raw one, so this reference keeps the logger alive until the
    // function returns.
    owned = base::SLogger("config");
    log = owned.get();
  }
  for (absl::string_view item : absl::StrSplit(base::ToAbsl(text), ',')) {
    // Splitting always gives at least one part: "" and "c" give one, "b=2=3" gives three, and all
    // of them are refused below.
    std::vector<absl::string_view> parts = absl::StrSplit(item, '=');
    // A key that is not UTF-8 cannot be written to the configuration file
    // as it is: two such keys could come out as the same key.
    if (parts.size() != 2 || !base::ValidUTF8(base::ToStd(parts[0]))) {
      log->Warnf("invalid global tag: %s, ignored", item);
      continue;
    }
    tags[std::string(parts[0])] = std::string(parts[1]);
  }
  return tags;
}

absl::Status LoadEnvs(Config& cfg, const EnvContext& ctx) {
  std::shared_ptr<base::Logger> log = ctx.log ? ctx.log : base::SLogger("config");
  // The loader is handed *log, so the shared pointer above must outlive it.
  EnvLoader l(cfg, ctx.env, *log);
  if (!cfg.IO) cfg.IO.emplace();
  if (absl::Status s =
          l.QuorvelInputs(ctx.confd_dir.empty() ? base::Paths().ConfdDir : ctx.confd_dir);
      !s.ok()) {
    return s;
  }
  // Has to run before Halvern, whose lower limit for the body size applies only under protect
  // mode.
  l.ProtectMode();
  l.IO();
  l.Recorder();
  l.Pipeline();
  l.HTTPAPI();
  l.Election();
  l.Aggregator();
  l.GlobalHostTags();
  l.Logging();
  l.Halvern();
  l.PointPool();
  l.NodeName();
  l.RemoteJob();
  l.ClusterName();
  // Comes after NodeName: both go through UseHostname, and the last call decides the name.
  l.Hostname();
  l.ZCX();
  l.Profiling();
  l.DefaultInputs();
  l.Ulimit();
  l.Crypto();
  l.Confd();
  l.Git();
  return absl::OkStatus();
}

// An empty first variable counts as unset and hands over to the second. The two are not merged.
std::string EnvLoader::FirstOf(std::string_view a, std::string_view b) const {
  std::string v = Get(a);
  return v.empty() ? Get(b) : v;
}

// Leaves the member untouched when the variable is empty, so a default or a value from the main
// file survives.
void EnvLoader::Text(std::string_view name, std::string& member) const {
  if (std::string v = Get(name); !v.empty()) member = std::move(v);
}

void EnvLoader::List(std::string_view name, std::optional<StringList>& member) const {
  if (std::string v = Get(name); !v.empty()) member = CommaList(v);
}

absl::Status EnvLoader::QuorvelInputs(const std::string& confd_dir) {
  std::string v = Get("ENV_QUORVEL_INPUTS");
  if (v.empty()) return absl::OkStatus();
  // Inline input configurations carry passwords and tokens: the file is
  // private to the agent's user.
  std::string path = confd_dir + "/ENV_QUORVEL_INPUTS.conf";
  // A failure is both logged and returned, and LoadEnvs then stops before any later group.
  if (absl::Status s = WriteFileAtomic(path, v); !s.ok()) {
    log_.Errorf("error creating %s: %s", path, s.message());
    return s;
  }
  return absl::OkStatus();
}

void EnvLoader::ProtectMode() {
  if (Present("ENV_DISABLE_PROTECT_MODE")) cfg_.ProtectMode = false;
}

void EnvLoader::GlobalHostTags() {
  std::string v = FirstOf("ENV_GLOBAL_HOST_TAGS", "ENV_GLOBAL_TAGS");
  if (v.empty()) return;
  if (!cfg_.GlobalHostTags) cfg_.GlobalHostTags.emplace();
  // Merges into the tags already in the record: an equal key is overwritten, the others stay.
  for (auto& [k, val] : ParseGlobalTags(v, &log_)) (*cfg_.GlobalHostTags)[k] = val;
}

void EnvLoader::NodeName() {
  if (std::string node = FirstOf("ENV_K8S_NODE_NAME", "NODE_NAME"); !node.empty()) {
    cfg_.UseHostname(std::move(node));
  }
  // Read after the plain node name, so it replaces that name when both are set.
  if (std::string v = Get("ENV_K8S_CLUSTER_NODE_NAME"); !v.empty()) {
    log_.Infof("ENV_K8S_CLUSTER_NODE_NAME set to %s", v);
    cfg_.UseHostname(std::move(v));
  }
}

void EnvLoader::ClusterName() {
  if (std::string v = Get("ENV_CLUSTER_NAME_K8S"); !v.empty()) {
    if (!cfg_.GlobalHostTags) cfg_.GlobalHostTags.emplace();
    (*cfg_.GlobalHostTags)["cluster_name_k8s"] = std::move(v);
  }
}

void EnvLoader::Hostname() {
  if (std::string v = Get("ENV_HOSTNAME"); !v.empty()) cfg_.UseHostname(std::move(v));
}

void EnvLoader::ZCX() {
  std::string v = Get("ENV_ZCX_WEBSOCKET_SERVER");
  if (v.empty()) return;
  if (!cfg_.ZCXConfig) cfg_.ZCXConfig.emplace();
  cfg_.ZCXConfig->Enable = true;
  cfg_.ZCXConfig->WebsocketServer = std::move(v);
}

void EnvLoader::DefaultInputs() {
  std::string v = FirstOf("ENV_DEFAULT_ENABLED_INPUTS", "ENV_ENABLE_INPUTS");
  if (v.empty()) return;
  // A lone dash keeps the list already in the record; it does not empty it.
  if (v == "-") {
    log_.Warnf("no default inputs enabled!");
    return;
  }
  // One blank anywhere picks the separator for the whole text: "cpu, mem" splits into "cpu," and
  // "mem", with the comma left on the first item.
  const char sep = v.find(' ') != std::string::npos ? ' ' : ',';
  cfg_.DefaultEnabledInputs = StringList(absl::StrSplit(v, sep));
}

void EnvLoader::Ulimit() {
  std::string v = Get("ENV_ULIMIT");
  if (v.empty()) return;
  absl::StatusOr<uint64_t> n = gotext::ParseUint(v);
  // The configuration file holds TOML integers, which stop at 2^63-1.
  if (n.ok() && *n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    n = absl::OutOfRangeError(absl::StrCat("ulimit ", *n, " is above the largest value ",
                                           std::numeric_limits<int64_t>::max()));
  }
  if (!n.ok()) {
    log_.Warnf("invalid ulimit input through ENV_ULIMIT: %s", n.status().message());
    return;
  }
  cfg_.Ulimit = *n;
}

void EnvLoader::Crypto() {
  // Pairs each variable with the member it fills. The two are independent, and the section is
  // created only once one of them is set.
  for (auto [name, member] : {std::pair{"ENV_CRYPTO_AES_KEY", &configCrpto::AESKey},
                              std::pair{"ENV_CRYPTO_AES_KEY_FILE", &configCrpto::AESKeyFile}}) {
    std::string v = Get(name);
    if (v.empty()) continue;
    if (!cfg_.Crypto) cfg_.Crypto.emplace();
    (*cfg_.Crypto).*member = std::move(v);
  }
}

}  // namespace qv::config
