#pragma once
// The server settings of one start, read from the main configuration: the
// [http_api] section onto APIOptions, the access log and its rotation from
// [logging], the gateway tokens for the restart route. Zero durations and an
// empty listen address keep the server's defaults.

#include <memory>
#include <string>

#include "config/config.h"
#include "httpapi/server_conf.h"

namespace qv::httpapi {

APIOptions APIOptionsFromConfig(const config::APIConfig& api);

// The [zcx] section's "secret" in the main configuration file at `path`; ""
// when the file, the section or the key is missing. The configuration record
// does not carry it, so it is read from the file itself.
std::string ZCXSecretFromFile(const std::string& path);

// `cfg` is kept alive by the returned settings (the token source reads its
// gateway client); the request limiter is built from the rate keys, the
// remote-control secret read from the install root's main configuration.
HttpServerConf ServerConfFromConfig(std::shared_ptr<const config::Config> cfg,
                                    std::string install_dir);

}  // namespace qv::httpapi
