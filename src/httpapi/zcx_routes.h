#pragma once
// The /v1/zcx group the upgrader forwards the control application's requests
// to: the agent descriptor (learning the workspace from the gateway until it
// is known), the status snapshot, reading, saving and deleting configuration
// files and reloading the agent. Its replies are ZCX envelopes (zcx_reply.h), always with status 200.
//
// The guard admits a peer only when its connection address is internal
// (loopback, private, link-local or unspecified; forwarding headers are not
// believed, unix-socket peers have no address and are refused) and the
// request carries the agent's remote-control secret in kZCXSecretHeader. With
// no secret configured every request is refused.

#include <string>
#include <string_view>

#include "httpapi/context.h"
#include "httpapi/router.h"
#include "httpapi/server_conf.h"

namespace qv::httpapi {

inline constexpr std::string_view kZCXSecretHeader = "X-Quorvel-ZCX-Secret";

// A literal IPv4 or IPv6 address in one of the internal ranges.
bool IsInternalIP(std::string_view ip);

Handler ZCXGuard(std::string secret);

void CreateZCXRouter(Router* router, const HttpServerConf& conf);

}  // namespace qv::httpapi
