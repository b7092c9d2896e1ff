#include "scripthost/fn_net.h"

#include "base/logger.h"
#include "scripthost/fn_net_builtins.h"

namespace qv::scripthost {

namespace netfn {

void LogDebug(std::string_view text) { FuncsLog()->Debugf("%s", std::string(text)); }
void LogError(std::string_view text) { FuncsLog()->Errorf("%s", std::string(text)); }

}  // namespace netfn

absl::Status RegisterNetBuiltins(Registry& r) {
  for (Builtin (*make)() :
       {netfn::CIDRBuiltin, netfn::GeoIPBuiltin, netfn::UserAgentBuiltin,
        netfn::QueryReferTableBuiltin, netfn::MQueryReferTableBuiltin, netfn::HTTPRequestBuiltin}) {
    if (absl::Status st = r.Add(make()); !st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace qv::scripthost
