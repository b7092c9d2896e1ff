#pragma once
// The OpenSSL contexts the HTTP transport makes its TLS connections with:
// TLS 1.2 or later, renegotiation off, the peer verified unless
// insecure_skip_verify. Settings that name no roots of their own, no client
// key pair and keep verification on (or no settings) share one context that
// trusts the system's CA bundle, loaded by the first call that asks for it;
// any other settings get a context of their own on each call.

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <optional>

#include "absl/status/statusor.h"
#include "net/tls_config.h"

namespace qv::net {

// Fails with "tls: CA: ..." for a root that does not load and "tls: key pair:
// ..." for a client certificate or key that does not.
absl::StatusOr<std::shared_ptr<boost::asio::ssl::context>> ClientTLSContext(
    const std::optional<TLSSettings>& settings);

}  // namespace qv::net
