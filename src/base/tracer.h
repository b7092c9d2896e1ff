#pragma once
// Tracing-client settings of a component and the start options they give the
// tracing-client library: agent address, service, version, start-up log and
// debug switches, environment, and one global tag per entry of Tags.
// GetStartOptions fills in the defaults (host "127.0.0.1", port "9529") and
// the agent address in the Tracer itself, so one Tracer must not be used from
// two threads at once.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qv::base {

using TagValue = std::variant<std::string, int64_t, double, bool>;

struct TracerStartOptions {
  std::string agent_addr;
  std::string service;
  std::string version;
  bool logs_startup = false;
  bool debug = false;
  std::string env;
  std::vector<std::pair<std::string, TagValue>> global_tags;
};

struct Tracer {
  std::string Host;  // "host"; "" means 127.0.0.1
  std::string Port;  // "port"; "" means 9529
  std::string Service;
  std::string Version;
  std::string Env;
  bool LogsStartup = false;   // "logs_startup"
  bool Debug = false;         // "debug"
  bool TraceEnabled = false;  // "trace_enabled"
  std::map<std::string, TagValue> Tags;
  std::string agent_addr;  // not a setting: built by GetStartOptions

  using StartOption = std::function<void(Tracer*)>;
  // Applies `opts` in order, then builds the library's start options.
  TracerStartOptions GetStartOptions(const std::vector<StartOption>& opts = {});
};

}  // namespace qv::base
