#pragma once
// The end of validity (notAfter) of a TLS peer's leaf certificate, for the
// callers that report how long a server's certificate stays valid.

#include <optional>
#include <string_view>

#include "absl/time/time.h"

typedef struct ssl_st SSL;
typedef struct x509_st X509;

namespace qv::net {

// Of the certificate the peer of `ssl` presented; none without one.
std::optional<absl::Time> PeerCertNotAfter(SSL* ssl);
std::optional<absl::Time> CertNotAfter(const X509* cert);
// Of the first certificate of a PEM text; none when it holds none.
std::optional<absl::Time> PemCertNotAfter(std::string_view pem);

}  // namespace qv::net
