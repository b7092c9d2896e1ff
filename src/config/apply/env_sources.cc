// The groups of remote jobs, profiling, remote configuration backends and
// git repositories.

#include <utility>

#include "gotext/go_strconv.h"
#include "config/apply/env_loader.h"
#include "config/apply/env_values.h"

namespace qv::config {

// The section is created before the switch is looked at, so the record has one after every run of
// this method, while the other variables count only with ENV_REMOTE_JOB_ENABLE present.
void EnvLoader::RemoteJob() {
  if (!cfg_.RemoteJob) cfg_.RemoteJob.emplace();
  if (!Present("ENV_REMOTE_JOB_ENABLE")) return;
  config::RemoteJob& rj = *cfg_.RemoteJob;
  rj.Enable = true;
  if (std::string v = Get("ENV_REMOTE_JOB_ENVS"); !v.empty()) {
    // Empty items stay in the list: " A=1 ,,B=2" is stored as "A=1", "" and "B=2".
    rj.ENVs = TrimmedCommaList(v, /*drop_empty=*/false);
  }
  Text("ENV_REMOTE_JOB_JAVA_HOME", rj.JavaHome);
  Text("ENV_REMOTE_JOB_INTERVAL", rj.Interval);
}

void EnvLoader::Profiling() {
  // A set value that does not parse stores false instead of keeping the former one: "sure" turns
  // the debug fields off. b.ok() has to come first, since reading the value of a failed StatusOr
  // ends the process.
  if (std::string v = Get("ENV_ENABLE_DEBUG_FIELDS"); !v.empty()) {
    absl::StatusOr<bool> b = gotext::ParseBool(v);
    cfg_.EnableDebugFields = b.ok() && *b;
  }
  // The text is not parsed, so "false" turns profiling on as well.
  if (Present("ENV_ENABLE_PPROF")) cfg_.EnablePProf = true;
  Text("ENV_PPROF_LISTEN", cfg_.PProfListen);
}

// Appends one entry per call and looks for no earlier one, so loading twice into the same record
// leaves two entries.
void EnvLoader::Confd() {
  std::string backend = Get("ENV_CONFD_BACKEND");
  if (backend.empty()) return;
  ConfdCfg c;
  c.Enable = true;
  c.Backend = std::move(backend);
  c.AuthToken = Get("ENV_CONFD_AUTH_TOKEN");
  c.AuthType = Get("ENV_CONFD_AUTH_TYPE");
  // An exact comparison: "True" and "1" read as false, without a log line.
  c.BasicAuth = Get("ENV_CONFD_BASIC_AUTH") == "true";
  c.ClientCaKeys = Get("ENV_CONFD_CLIENT_CA_KEYS");
  c.ClientCert = Get("ENV_CONFD_CLIENT_CERT");
  c.ClientKey = Get("ENV_CONFD_CLIENT_KEY");
  c.ClientInsecure = Get("ENV_CONFD_CLIENT_INSECURE") == "true";
  DecodedList nodes = DecodeJSONList(Get("ENV_CONFD_BACKEND_NODES"));
  // A list with one bad element decodes in part: ["h:1", 1] gives "h:1" and "" with an error.
  // Clearing it keeps the empty node out of the entry. An unset variable is empty text, which is
  // an error too, so a backend alone logs this warning.
  if (nodes.error) {
    log_.Warnf("parse ENV_CONFD_BACKEND_NODES: %s, ignore", *nodes.error);
    nodes.items.clear();
  }
  c.BackendNodes = std::move(nodes.items);
  c.Password = Get("ENV_CONFD_PASSWORD");
  c.Scheme = Get("ENV_CONFD_SCHEME");
  c.Table = Get("ENV_CONFD_TABLE");
  c.Separator = Get("ENV_CONFD_SEPARATOR");
  c.Username = Get("ENV_CONFD_USERNAME");
  c.AppID = Get("ENV_CONFD_APP_ID");
  c.UserID = Get("ENV_CONFD_USER_ID");
  c.RoleID = Get("ENV_CONFD_ROLE_ID");
  c.SecretID = Get("ENV_CONFD_SECRET_ID");
  c.Filter = Get("ENV_CONFD_FILTER");
  c.Path = Get("ENV_CONFD_PATH");
  c.Role = Get("ENV_CONFD_ROLE");
  c.AccessKey = Get("ENV_CONFD_ACCESS_KEY");
  c.SecretKey = Get("ENV_CONFD_SECRET_KEY");
  // Unset arrives here as "", which is no integer, so it takes the same way as a malformed number:
  // a warning and 60.
  if (absl::StatusOr<int64_t> n = gotext::ParseInt(Get("ENV_CONFD_CIRCLE_INTERVAL")); n.ok()) {
    c.CircleInterval = *n;
  } else {
    log_.Warnf("parse ENV_CONFD_CIRCLE_INTERVAL: %s, ignore", n.status().message());
    c.CircleInterval = 60;
  }
  c.ConfdNamespace = Get("ENV_CONFD_CONFD_NAMESPACE");
  c.PipelineNamespace = Get("ENV_CONFD_PIPELINE_NAMESPACE");
  c.Region = Get("ENV_CONFD_REGION");
  if (!cfg_.Confds) cfg_.Confds.emplace();
  cfg_.Confds->push_back(std::move(c));
}

void EnvLoader::Git() {
  std::string url = Get("ENV_GIT_URL");
  if (url.empty()) return;
  GitRepository repo{.Enable = true,
                     .URL = std::move(url),
                     .SSHPrivateKeyPath = Get("ENV_GIT_KEY_PATH"),
                     .SSHPrivateKeyPassword = Get("ENV_GIT_KEY_PW"),
                     .Branch = Get("ENV_GIT_BRANCH")};
  // Assigns the whole section, so repositories set earlier are dropped and the list holds this one
  // alone. Unset variables are stored as empty texts.
  cfg_.GitRepos = GitRepost{.PullInterval = Get("ENV_GIT_INTERVAL"),
                            .Repos = std::vector<GitRepository>{std::move(repo)}};
}

}  // namespace qv::config
