/*
 * Builds the agent's descriptor as JSON from the server settings and the state of the process, and
 * derives the connection id from part of the same data. QuorvelDataJSON gathers the identity
 * fields first, since the id is a hash over them and the descriptor then prints those same values.
 * ZCXInfoJSON embeds the finished descriptor text next to a short extract of the configuration.
 * The main configuration and its sections may be null, so they are tested before use.
 */
#include "httpapi/zcx_info.h"

#include <openssl/evp.h>

#include "absl/strings/str_format.h"
#include "base/global_tags.h"
#include "base/host_info.h"
#include "base/install_paths.h"
#include "base/json_writer.h"
#include "base/logger.h"
#include "base/strview.h"
#include "config/config.h"
#include "gateway/mask.h"
#include "httpapi/build_info.h"
#include "httpapi/zcx_workspace.h"
#include "web/url_token_mask.h"

namespace qv::httpapi {
namespace {

// An empty value leaves the key out altogether, unlike the fixed keys of the descriptor, which
// appear even when empty.
void OptionalString(base::JsonWriter& w, std::string_view key, std::string_view value) {
  if (!value.empty()) w.Key(key).String(value);
}

// {"halvern_url": first URL, its token masked} when the gateway section has
// one, else {}: the descriptor leaves the host, the token must not.
std::string SettingsText(const config::Config* cfg) {
  base::JsonWriter w;
  w.BeginObject();
  if (cfg && cfg->Halvern && !cfg->Halvern->URLs.empty()) {
    w.Key("halvern_url")
        .String(web::MaskURLToken(cfg->Halvern->URLs.front(), web::TokenMask::kKeepPrefix));
  }
  w.EndObject();
  return std::string(w.text());
}

}  // namespace

// The order of the fields and the "#" between them are part of the id: changing either gives the
// same agent a different one. An empty field still leaves its separators in place.
std::string GetConnID(std::string_view server, const ConnIDFields& f) {
  const std::string text = absl::StrFormat("conn_id#%s#%s#%s#%s#%s#%s", server, f.ip, f.host_name,
                                           f.os, f.arch, f.workspace_uuid);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  // SHA-256 gives 32 bytes, hence 64 characters. The two-digit format keeps leading zeros, so byte
  // 10 becomes "0a" and not "a".
  for (unsigned int i = 0; i < len; ++i) hex += absl::StrFormat("%02x", md[i]);
  return hex;
}

std::string QuorvelDataJSON(const HttpServerConf& conf) {
  const config::Config* cfg = conf.main_config.get();
  const auto layout = base::InstallLayout::For(conf.install_dir);
  ConnIDFields f{.host_name = HostName(),
                 .os = BuildOS(),
                 .arch = BuildArch(),
                 .workspace_uuid = WorkspaceUUID()};
  // This must come before the id is computed, because the address is part of the hash. A failed
  // lookup is logged and the field stays empty; the descriptor is still built, with an id hashed
  // over the empty address.
  if (auto ip = base::LocalIP(); ip.ok()) {
    f.ip = *ip;
  } else {
    base::SLogger("zcx")->Errorf("get local ip failed: %s", base::ToStd(ip.status().message()));
  }
  std::string conn_id;
  // Without a server address there is nothing to tie the id to, and "conn_id" is written as an
  // empty string.
  if (cfg && cfg->ZCXConfig && !cfg->ZCXConfig->WebsocketServer.empty()) {
    conn_id = GetConnID(cfg->ZCXConfig->WebsocketServer, f);
  }
  base::JsonWriter w;
  // "config" is a string that itself holds JSON text, so a reader has to parse it a second time.
  w.BeginObject()
      .Key("id").String("")
      .Key("runtime_id").String(RuntimeID())
      .Key("arch").String(f.arch)
      .Key("host_name").String(f.host_name)
      .Key("os").String(f.os)
      .Key("version").String(Version())
      .Key("ip").String(f.ip)
      .Key("start_time").Int(absl::ToUnixMillis(StartTime()))
      .Key("updated_at").Int(0)
      .Key("run_in_container").Bool(base::Switches().DockerMode)
      .Key("run_mode").String("")
      .Key("usage_cores").Int(0)
      .Key("workspace_uuid").String(f.workspace_uuid)
      .Key("conn_id").String(conn_id)
      .Key("status").String("running")
      .Key("upgradable").Bool(false)
      .Key("url").String("")
      .Key("global_host_tags_string").String("")
      .Key("config").String(SettingsText(cfg));
  const base::TagMap tags = base::GlobalHostTags();
  // With no tags the key is absent, not an empty object. Sorting the keys keeps the text the same
  // for the same tags.
  if (!tags.empty()) {
    w.Key("global_host_tags").SortedObject(tags, [](base::JsonWriter& jw, const std::string& v) {
      jw.String(v);
    });
  }
  OptionalString(w, "data_dir", layout.DataDir);
  OptionalString(w, "confd_dir", layout.ConfdDir);
  OptionalString(w, "pipeline_dir", layout.PipelineDir);
  OptionalString(w, "install_dir", layout.InstallDir);
  if (cfg && cfg->Logging) {
    OptionalString(w, "log", cfg->Logging->Log);
    OptionalString(w, "access_log", cfg->Logging->AccessLog);
  }
  w.EndObject();
  return std::string(w.text());
}

std::string ZCXInfoJSON(const HttpServerConf& conf) {
  const config::Config* cfg = conf.main_config.get();
  base::JsonWriter w;
  // Raw inserts the descriptor as it is, since it is already JSON; String would quote it into
  // text.
  w.BeginObject().Key("quorvel").Raw(QuorvelDataJSON(conf));
  w.Key("config").BeginObject().Key("ZCXConfig");
  if (cfg && cfg->ZCXConfig) {
    w.BeginObject()
        .Key("enable").Bool(cfg->ZCXConfig->Enable)
        .Key("websocket_server").String(cfg->ZCXConfig->WebsocketServer)
        .EndObject();
  } else {
    // A missing section is written as null, which a reader can tell apart from a section that is
    // present but disabled.
    w.Null();
  }
  w.EndObject().EndObject();
  return std::string(w.text());
}

}  // namespace qv::httpapi
