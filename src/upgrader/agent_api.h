#pragma once
// The agent's /v1/zcx routes as the upgrader calls them: every request
// carries the remote-control secret in the header the agent checks, and the
// reply body is the agent's envelope whatever the HTTP status.
//
// The secret follows the agent's: it is read from its source when the API is
// made, again on Refresh, and again when the agent refuses a request (HTTP
// 403), which is then sent once more when the secret read differs. A refusal
// that stands is the error IsRefused recognises.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "zcx/messages.h"

namespace qv::net {
class Client;
}

namespace qv::upgrader {

// Where the secret is read from (the agent's configuration); "" for none.
using SecretSource = std::function<std::string()>;

class AgentAPI {
 public:
  // `http` may be null: a client without proxy that verifies certificates.
  AgentAPI(SecretSource secret, std::shared_ptr<net::Client> http);

  // <base>/v1/zcx<path>, with the data's query as the query string (keys
  // sorted) and its body as the request body. Errors: "empty url", "parse
  // url: ...", "unable to request: ...", "unable to unmarshal body: ...",
  // "agent refused the remote-control secret" (IsRefused).
  absl::StatusOr<zcx::ZCXResponse> Request(std::string_view method, std::string_view path,
                                           std::string_view base,
                                           const zcx::ActionData* data = nullptr) const;

  // Reads the secret again; true when it changed.
  bool Refresh() const;
  // True while a secret is known.
  bool HasSecret() const;

 private:
  std::string Secret() const;

  SecretSource source_;
  std::shared_ptr<net::Client> http_;
  mutable std::mutex mu_;
  mutable std::string secret_;
};

bool IsRefused(const absl::Status& status);

}  // namespace qv::upgrader
