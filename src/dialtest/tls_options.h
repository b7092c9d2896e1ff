#pragma once
// The certificate and secrecy options that the HTTP and gRPC kinds read from
// the same keys of their "advance_options".

#include <string>

namespace qv::dialtest {

struct CertificateOption {
  bool IgnoreServerCertificateError = false;  // "ignore_server_certificate_error"
  std::string PrivateKey;                     // "private_key"
  std::string Certificate;                    // "certificate"
  std::string CaCert;                         // "ca"
};

struct SecretOption {
  bool NotSave = false;  // "not_save": keep the response out of the message
};

}  // namespace qv::dialtest
