#pragma once
// The HTTP API's settings of one server start: the configuration's, with the
// agent's command-line overrides of the listen address, socket and access log.

#include <memory>

#include "agent/agent.h"
#include "httpapi/server_conf.h"

namespace qv::agent {

httpapi::HttpServerConf HTTPSettings(std::shared_ptr<const config::Config> cfg, const Options& o);

}  // namespace qv::agent
