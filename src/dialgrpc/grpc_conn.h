#pragma once
// One gRPC connection of a dial test: made to a target with plaintext or TLS
// credentials and ready, or failed, by a deadline; a unary call on it with
// a message built at run time from JSON, outgoing metadata and the answer as
// JSON text. Each connection is the run's own (no connection shared with
// other channels) and closes when the object goes. The gRPC headers stay in
// the .cc file.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "dialgrpc/proto_set.h"

namespace qv::dialgrpc {

struct TLSOptions {
  bool skip_verify = false;  // nothing else is used then
  std::string ca_pem;
  std::string cert_pem;  // the client's pair, used when both are set
  std::string key_pem;
};

// Checks the PEM texts the connection will use: "failed to append CA
// certificate" when `ca_pem` holds none, "failed to load client
// certificate: ..." when the pair does not load.
absl::Status CheckTLSOptions(const TLSOptions& tls);

struct CallOutcome {
  absl::Status status;  // the call's failure ("rpc error: code = ... desc = ...")
  std::string json;     // the answer, compact protobuf JSON
  absl::Duration cost;  // just the invocation
  std::optional<absl::Time> cert_not_after;
};

class Connection {
 public:
  // "dial grpc server failed: ..." when not ready by the deadline. With
  // `checked_ip` the channel connects, and reconnects, to that address only
  // (no lookup of its own, no proxy), while `server` (host:port) stays the
  // authority and the name TLS verifies.
  static absl::StatusOr<std::unique_ptr<Connection>> Dial(const std::string& server,
                                                          const std::optional<TLSOptions>& tls,
                                                          absl::Time deadline,
                                                          const std::string& checked_ip = "");
  ~Connection();

  // Metadata keys must be lower case. A request the message type does not
  // take fails with "invalid message: ...".
  CallOutcome CallUnary(const MethodRef& method, const std::string& json_request,
                        const std::multimap<std::string, std::string>& metadata,
                        absl::Time deadline);

  // The method of `service` as the server's reflection service describes
  // it (v1, else v1alpha): "service %s not found", "method %s not found in
  // service %s", or the reflection call's own error.
  absl::StatusOr<MethodRef> Reflect(const std::string& service, const std::string& method,
                                    absl::Time deadline);

 private:
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::dialgrpc
