#pragma once
// The agent descriptor the control application keeps per agent: the value of
// the connection header and the body of the "update_quorvel" notification.
// JSON keys in field order, then the runtime keys (each left out when empty).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::zcx {

inline constexpr std::string_view kStatusRunning = "running";
inline constexpr std::string_view kStatusStopped = "stopped";

struct QuorvelRuntimeInfo {
  std::map<std::string, std::string> GlobalHostTags;
  std::string DataDir, ConfdDir, PipelineDir, InstallDir, CPUUsage, Log, AccessLog;
};

struct Quorvel {
  std::string ID;
  std::string RunTimeID;
  std::string Arch;
  std::string HostName;
  std::string OS;
  std::string Version;
  std::string IP;
  int64_t StartTime = 0;  // Unix milliseconds
  int64_t UpdatedAt = 0;
  bool RunInContainer = false;
  std::string RunMode;
  int64_t UsageCores = 0;
  std::string WorkspaceUUID;
  std::string ConnID;
  std::string Status;  // kStatusRunning or kStatusStopped
  bool Upgradable = false;
  std::string URL;  // base URL of the agent's HTTP API
  std::string GlobalHostTagsString;
  std::string Config;  // a JSON object text of selected agent settings
  QuorvelRuntimeInfo Runtime;

  // Lower-case hex SHA-256 of "conn_id#<server>#<ip>#<host>#<os>#<arch>#<workspace>":
  // it changes exactly when one of those changes.
  std::string GetConnID(std::string_view server) const;
  // "" without host tags, else their JSON object text.
  std::string GetGlobalHostTagsString() const;

  std::string Bytes() const;
  static absl::StatusOr<Quorvel> FromJSON(std::string_view json);
};

}  // namespace qv::zcx
