#pragma once
// Section records of the main configuration that say where inputs and their
// configurations come from: host/input lists, remote configuration backends
// ([[confds]]), git repositories, the decryption key of input configurations
// and remote jobs. Members start empty; DefaultConfig fills the defaults.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/toml_schema.h"

namespace qv::config {

// One [[black_lists]] or [[white_lists]] entry.
struct inputHostList {
  std::optional<StringList> Hosts, Inputs;

  // Exact, case-sensitive membership; nothing matches an empty list.
  bool MatchHost(std::string_view host) const;
  bool MatchInput(std::string_view name) const;
};
template <class V, RecordOf<inputHostList> R>
void TomlFields(V& v, R& r) {
  v.Always("hosts", r.Hosts);
  v.Always("inputs", r.Inputs);
}

// One [[confds]] entry: a remote configuration backend.
struct ConfdCfg {
  bool Enable = false;
  std::string AuthToken, AuthType, Backend;
  bool BasicAuth = false;
  std::string ClientCaKeys, ClientCert, ClientKey;
  bool ClientInsecure = false;
  std::optional<StringList> BackendNodes;
  std::string Password, Scheme, Table, Separator, Username, AppID, UserID, RoleID, SecretID;
  std::optional<StringList> YAMLFile;
  std::string Filter, Path, Role, AccessKey, SecretKey;
  int64_t CircleInterval = 0;  // seconds
  std::string ConfdNamespace, PipelineNamespace, Region;
};
template <class V, RecordOf<ConfdCfg> R>
void TomlFields(V& v, R& r) {
  v.Always("enable", r.Enable);
  v.Always("auth_token", r.AuthToken);
  v.Always("auth_type", r.AuthType);
  v.Always("backend", r.Backend);
  v.Always("basic_auth", r.BasicAuth);
  v.Always("client_ca_keys", r.ClientCaKeys);
  v.Always("client_cert", r.ClientCert);
  v.Always("client_key", r.ClientKey);
  v.Always("client_insecure", r.ClientInsecure);
  v.Always("nodes", r.BackendNodes);
  v.Always("password", r.Password);
  v.Always("scheme", r.Scheme);
  v.Always("table", r.Table);
  v.Always("separator", r.Separator);
  v.Always("username", r.Username);
  v.Always("app_id", r.AppID);
  v.Always("user_id", r.UserID);
  v.Always("role_id", r.RoleID);
  v.Always("secret_id", r.SecretID);
  v.Always("file", r.YAMLFile);
  v.Always("filter", r.Filter);
  v.Always("path", r.Path);
  v.Always("Role", r.Role);  // the one capitalised key; "role" reads too
  v.Always("access_key", r.AccessKey);
  v.Always("secret_key", r.SecretKey);
  v.Always("circle_interval", r.CircleInterval);
  v.Always("confd_namespace", r.ConfdNamespace);
  v.Always("pipeline_namespace", r.PipelineNamespace);
  v.Always("region", r.Region);
}

// One [[git_repos.repo]] entry.
struct GitRepository {
  bool Enable = false;
  std::string URL, SSHPrivateKeyPath, SSHPrivateKeyPassword, Branch;
};
template <class V, RecordOf<GitRepository> R>
void TomlFields(V& v, R& r) {
  v.Always("enable", r.Enable);
  v.Always("url", r.URL);
  v.Always("ssh_private_key_path", r.SSHPrivateKeyPath);
  v.Always("ssh_private_key_password", r.SSHPrivateKeyPassword);
  v.Always("branch", r.Branch);
}

// [git_repos]: input configurations pulled from git.
struct GitRepost {
  std::string PullInterval;  // duration text
  std::optional<std::vector<GitRepository>> Repos;
};
template <class V, RecordOf<GitRepost> R>
void TomlFields(V& v, R& r) {
  v.Always("pull_interval", r.PullInterval);
  v.Always("repo", r.Repos);
}

// [crypto]: the key of encrypted values in input configurations.
struct configCrpto {
  std::string AESKey, AESKeyFile;
};
template <class V, RecordOf<configCrpto> R>
void TomlFields(V& v, R& r) {
  v.Always("aes_key", r.AESKey);
  v.Always("aes_key_file", r.AESKeyFile);
}

// [remote_job]
struct RemoteJob {
  bool Enable = false;
  std::optional<StringList> ENVs;  // "NAME=value"
  std::string Interval;            // duration text
  std::string JavaHome;
};
template <class V, RecordOf<RemoteJob> R>
void TomlFields(V& v, R& r) {
  v.Always("enable", r.Enable);
  v.Always("envs", r.ENVs);
  v.Always("interval", r.Interval);
  v.Always("java_home", r.JavaHome);
}

}  // namespace qv::config
