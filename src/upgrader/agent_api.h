#pragma once
// The agent's /v1/zcx routes as the upgrader calls them: every request
// carries the remote-control secret in the header the agent checks, and the
// reply body is the agent's envelope whatever the HTTP status.

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "zcx/messages.h"

namespace qv::net {
class Client;
}

namespace qv::upgrader {

class AgentAPI {
 public:
  // `http` may be null: a client without proxy that verifies certificates.
  AgentAPI(std::string secret, std::shared_ptr<net::Client> http);

  // <base>/v1/zcx<path>, with the data's query as the query string (keys
  // sorted) and its body as the request body. Errors: "empty url", "parse
  // url: ...", "unable to request: ...", "unable to unmarshal body: ...".
  absl::StatusOr<zcx::ZCXResponse> Request(std::string_view method, std::string_view path,
                                           std::string_view base,
                                           const zcx::ActionData* data = nullptr) const;

 private:
  std::string secret_;
  std::shared_ptr<net::Client> http_;
};

}  // namespace qv::upgrader
