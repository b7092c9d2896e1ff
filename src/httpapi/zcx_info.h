#pragma once
// The agent descriptor the upgrader reads from GET /v1/zcx/info, built fresh
// from process state on every call, and the connection id that ties it to
// one control-application address.

#include <string>
#include <string_view>

#include "httpapi/server_conf.h"

namespace qv::httpapi {

struct ConnIDFields {
  std::string ip, host_name, os, arch, workspace_uuid;
};
// Lower-case hex SHA-256 of "conn_id#<server>#<ip>#<host>#<os>#<arch>#<workspace>".
std::string GetConnID(std::string_view server, const ConnIDFields& f);

// The descriptor object as JSON text.
std::string QuorvelDataJSON(const HttpServerConf& conf);
// {"quorvel": descriptor, "config": {"ZCXConfig": the [zcx] section or null}}.
std::string ZCXInfoJSON(const HttpServerConf& conf);

}  // namespace qv::httpapi
