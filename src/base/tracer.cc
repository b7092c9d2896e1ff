#include "base/tracer.h"

namespace qv::base {

TracerStartOptions Tracer::GetStartOptions(const std::vector<StartOption>& opts) {
  for (const StartOption& opt : opts) opt(this);
  if (Host.empty()) Host = "127.0.0.1";
  if (Port.empty()) Port = "9529";
  // An IPv6 host is bracketed so its colons are not read as the port's.
  agent_addr = Host.find(':') != std::string::npos ? "[" + Host + "]:" + Port : Host + ":" + Port;
  TracerStartOptions out{agent_addr, Service, Version, LogsStartup, Debug, Env, {}};
  out.global_tags.assign(Tags.begin(), Tags.end());
  return out;
}

}  // namespace qv::base
