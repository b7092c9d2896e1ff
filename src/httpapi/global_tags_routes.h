#pragma once
// GET, POST and DELETE on /v1/global/host/tags and /v1/global/election/tags:
// read and change the process-wide host and election tags, the gateway
// client's upload tags and, outside container mode, the tables
// global_host_tags and [election] tags of the main configuration file. The
// key "host" is never set or deleted here.
//
// Each map is read, merged and replaced in one step under a lock of its own
// kind, so concurrent writers (these routes, the host-object input) never
// lose each other's changes. The file is read, merged and rewritten under a
// mutex of its own, only when its own table changes, by temporary file and
// rename (mode 0600): a failed write leaves the old file whole.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "httpapi/context.h"

namespace qv::config {
struct Config;
}

namespace qv::httpapi {

class Router;

using TagMap = std::map<std::string, std::string>;

// The running configuration the merges read (the [election] switch and the
// gateway client) and the main file the routes rewrite. Set at each router
// build; before that election counts as off and there is no gateway client.
void SetGlobalTagsConfig(std::shared_ptr<const config::Config> cfg, std::string main_conf_path);

// The merge rules: on a copy, `changed` when a value differs (an empty value
// for an absent key changes nothing) or a present key goes.
TagMap updateMerge(const TagMap& old, const TagMap& add, bool* changed);
TagMap deleteMerge(const TagMap& old, const std::vector<std::string>& keys, bool* changed);

// Every query key but "host" with its first value / the comma-separated
// parts of "tags" but "host", empty parts included.
TagMap getQueryMap(const Request& r);
std::vector<std::string> getQueryArray(const Request& r);

// The three maps after the merge under "halvern-tags" (absent: no gateway
// client), "election-tags" and "host-tags".
struct ThreeMaps {
  std::optional<TagMap> halvern;
  TagMap election, host;
  std::string ToJson() const;
};
ThreeMaps UpdateHostTags(const TagMap& tags, std::string_view api_path);
ThreeMaps UpdateElectionTags(const TagMap& tags, std::string_view api_path);

// The main file as the routes reach it.
class MainCfgHandler {
 public:
  virtual ~MainCfgHandler() = default;
  // Writes the record to the main file; failures are logged.
  virtual void dumpMainCfgTOML(const config::Config& cfg) = 0;
  // A fresh record from the defaults and the main file; nullptr (logged) when
  // the file cannot be read or decoded.
  virtual std::unique_ptr<config::Config> getDuplicateCfg() = 0;
};
// Replaces the handler the routes use; an empty function restores the
// default, which works on the path given to SetGlobalTagsConfig.
void SetMainCfgHandlerFactory(std::function<std::shared_ptr<MainCfgHandler>()> factory);

// The file steps; `host` chooses global_host_tags (true) or [election] tags.
void handleUpdateQuorvelConf(const TagMap& tags, bool host, MainCfgHandler& h);
void handleDeleteQuorvelConf(const std::vector<std::string>& keys, bool host, MainCfgHandler& h);

// Mounts the six routes behind `limiter_middleware`.
void MountGlobalTagsRoutes(Router* router, const Handler& limiter_middleware);

}  // namespace qv::httpapi
