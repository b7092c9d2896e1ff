/*
 * Reads the notAfter time of a certificate taken from a live TLS session or from PEM text; both
 * routes end in CertNotAfter, which also handles a missing certificate.
 */
#include "net/peer_cert.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <ctime>

namespace qv::net {

std::optional<absl::Time> CertNotAfter(const X509* cert) {
  if (cert == nullptr) return std::nullopt;
  struct tm tm {};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) != 1) return std::nullopt;
  // ASN.1 times are UTC, hence timegm; mktime would shift the result by the local zone.
  return absl::FromTimeT(timegm(&tm));
}

std::optional<absl::Time> PeerCertNotAfter(SSL* ssl) {
  return CertNotAfter(SSL_get0_peer_certificate(ssl));
}

std::optional<absl::Time> PemCertNotAfter(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return std::nullopt;
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // cert is null when the PEM could not be read; CertNotAfter then gives none, and X509_free
  // accepts null.
  std::optional<absl::Time> end = CertNotAfter(cert);
  X509_free(cert);
  return end;
}

}  // namespace qv::net
