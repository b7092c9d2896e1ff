#pragma once
// TLS client settings: the record input configurations carry (keys ca_certs,
// cert, cert_key, their *_base64 forms, insecure_skip_verify, server_name) and
// the settings the HTTP client applies to a connection.
//
// The builders check every PEM text they take (certificates parse, the key
// matches its certificate) so that a bad file fails when the configuration is
// built, not at the first connection. They never change the record.

#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"

namespace qv::net {

// What a TLS connection is made with. Verification is on unless
// insecure_skip_verify; renegotiation is always off.
struct TLSSettings {
  bool insecure_skip_verify = false;
  std::vector<std::string> root_ca_pems;  // empty: the system's trusted roots
  std::string cert_pem;                   // client certificate and its key:
  std::string key_pem;                    // both set or both empty
  std::string server_name;                // name sent and verified; empty: the URL host

  bool operator==(const TLSSettings&) const = default;
};

struct TLSFiles {
  std::vector<std::string> ca_files;
  std::string cert_file;
  std::string key_file;
};

struct TLSClientConfig {
  std::vector<std::string> CaCerts;
  std::string Cert;
  std::string CertKey;
  std::vector<std::string> CaCertsBase64;
  std::string CertBase64;
  std::string CertKeyBase64;
  bool InsecureSkipVerify = false;
  std::string ServerName;

  // From the file fields; none when none of them (nor the two switches) is set.
  absl::StatusOr<std::optional<TLSSettings>> TLSConfig() const;
  // From the base64 fields when any is set, else from the file fields.
  absl::StatusOr<std::optional<TLSSettings>> TLSConfigWithBase64() const;
  // Writes the base64 fields into new files readable by the owner only
  // ("temp_<random>ca.crt", "...cert.crt", "...cert.key" in the temporary
  // directory); the caller owns and removes them.
  absl::StatusOr<TLSFiles> Base64ToTLSFiles() const;
};

// Strict standard base64 (padding required); "illegal base64 data at input
// byte N" otherwise.
absl::StatusOr<std::string> DecodeBase64(std::string_view text);

}  // namespace qv::net
