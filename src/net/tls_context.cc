/*
 * Turns optional TLS settings into a client-side OpenSSL context. ClientTLSContext first decides
 * whether the settings ask for anything the context itself must hold; if they do, Build makes a
 * new one, otherwise the caller gets a shared pointer to the one built from no settings. Build
 * works in order: protocol limits, verify mode, trust roots, client key pair, and it stops at the
 * first given root or key that OpenSSL rejects.
 */
#include "net/tls_context.h"

#include <boost/asio/buffer.hpp>
#include <filesystem>

#include "absl/strings/str_cat.h"

namespace qv::net {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kSystemCertDir = "/etc/ssl/certs";

bool UsesSystemDefaults(const std::optional<TLSSettings>& s) {
  // server_name is left out because Build never reads it: the transport sets the name on each
  // connection, so settings with only a name can share.
  return !s || (!s->insecure_skip_verify && s->root_ca_pems.empty() && s->cert_pem.empty());
}

absl::StatusOr<std::shared_ptr<ssl::context>> Build(const std::optional<TLSSettings>& s) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  SSL_CTX_set_options(ctx->native_handle(), SSL_OP_NO_RENEGOTIATION);
  boost::system::error_code ec;
  bool insecure = s && s->insecure_skip_verify;
  ctx->set_verify_mode(insecure ? ssl::verify_none : ssl::verify_peer);
  if (s && !s->root_ca_pems.empty()) {
    for (const std::string& pem : s->root_ca_pems) {
      ctx->add_certificate_authority(asio::buffer(pem), ec);
      if (ec) return absl::InvalidArgumentError(absl::StrCat("tls: CA: ", ec.message()));
    }
  } else {
    // Each source is optional: a host may have any or none of them.
    ctx->set_default_verify_paths(ec);
    if (std::filesystem::exists(kSystemBundle)) ctx->load_verify_file(kSystemBundle, ec);
    ctx->add_verify_path(kSystemCertDir, ec);
  }
  if (s && !s->cert_pem.empty()) {
    ctx->use_certificate_chain(asio::buffer(s->cert_pem), ec);
    // The key goes in after the certificate it has to match, and only if that loaded, so that ec
    // still holds the certificate's error below.
    if (!ec) ctx->use_private_key(asio::buffer(s->key_pem), ssl::context::pem, ec);
    if (ec) return absl::InvalidArgumentError(absl::StrCat("tls: key pair: ", ec.message()));
  }
  return ctx;
}

}  // namespace

absl::StatusOr<std::shared_ptr<ssl::context>> ClientTLSContext(
    const std::optional<TLSSettings>& settings) {
  if (!UsesSystemDefaults(settings)) return Build(settings);
  // Kept for the life of the process: pooled connections may outlive any client.
  static const auto* shared = new absl::StatusOr<std::shared_ptr<ssl::context>>(Build(std::nullopt));
  return *shared;
}

}  // namespace qv::net
