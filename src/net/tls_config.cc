/*
 * Turns a TLS client record into checked settings, or writes its base64 fields out as files. The
 * two settings builders differ in where they get the PEM texts, from files or from base64, and
 * both then hand them to one shared step that checks the roots and fills in the result. OpenSSL is
 * used here only to parse and compare; the settings carry the PEM texts themselves. An OK status
 * with an empty optional means that nothing was configured, which callers must tell apart from an
 * error.
 */
#include "net/tls_config.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/base64.h"
#include "base/go_quote.h"
#include "base/status.h"

namespace qv::net {
namespace {

absl::StatusOr<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  if (absl::Status s = base::base64::Decode(text, &out); !s.ok()) return s;
  return out;
}

// Reads certificates until a read fails, be it at the end of the text or at a block that does not
// parse, so certificates after a broken block are not counted.
int CountPemCerts(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  int n = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++n;
  }
  // The read that ends the loop leaves an error in the thread's OpenSSL queue, where a later,
  // unrelated call could take it for its own.
  ERR_clear_error();
  BIO_free(bio);
  return n;
}

// Only the first certificate in the text is compared with the key, so in a chain the client's own
// certificate must come first. A missing certificate is reported ahead of a missing key.
absl::Status CheckKeyPair(const std::string& cert_pem, const std::string& key_pem) {
  BIO* cbio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  BIO* kbio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  X509* cert = PEM_read_bio_X509(cbio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kbio, nullptr, nullptr, nullptr);
  absl::Status status;
  if (cert == nullptr) {
    status = absl::InvalidArgumentError("failed to find certificate PEM data");
  } else if (key == nullptr) {
    status = absl::InvalidArgumentError("failed to find any PEM data in key input");
  } else if (X509_check_private_key(cert, key) != 1) {
    status = absl::InvalidArgumentError("private key does not match public key");
  }
  ERR_clear_error();
  // OpenSSL's free functions accept null, so this one path serves the failed parses too.
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cbio);
  BIO_free(kbio);
  return status;
}

absl::StatusOr<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // An open that fails for any reason gets the NotFound code; the strerror text tells the
    // reasons apart.
    return absl::NotFoundError(absl::StrCat("open ", path, ": ", std::strerror(errno)));
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Works on the text alone, without looking at the disk or following links: "a/./b/../c/" becomes
// "a/c", an empty path becomes ".", and "/" stays as it is.
std::string CleanPath(const std::string& path) {
  std::string clean = std::filesystem::path(path).lexically_normal().string();
  if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean.empty() ? "." : clean;
}

// A new owner-only file in the temporary directory holding `bytes`.
absl::StatusOr<std::string> CreateFile(const std::string& bytes, const std::string& suffix) {
  std::string path = (std::filesystem::temp_directory_path() / "temp_XXXXXX").string() + suffix;
  // mkstemps replaces the six X's in place, so `path` holds the real name afterwards. It needs the
  // suffix length to find them, as they are not at the end.
  int fd = mkstemps(path.data(), static_cast<int>(suffix.size()));  // mode 0600
  if (fd < 0) return absl::InternalError(absl::StrCat("create temp file: ", std::strerror(errno)));
  size_t done = 0;
  // write() may take only part of the bytes or be interrupted by a signal, so the loop goes on
  // from `done` until all are written.
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before close and unlink, which could change errno.
      absl::Status s =
          absl::InternalError(absl::StrCat("write ", path, ": ", std::strerror(errno)));
      close(fd);
      unlink(path.c_str());
      return s;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0)
    return absl::InternalError(absl::StrCat("close ", path, ": ", std::strerror(errno)));
  return path;
}

// Roots, key pair and name of a configuration whose PEM texts are known.
absl::StatusOr<TLSSettings> Build(bool insecure, std::vector<std::string> ca_pems,
                                  const std::vector<std::string>& ca_names,
                                  const std::string& cert_pem, const std::string& key_pem,
                                  const std::string& server_name) {
  TLSSettings settings;
  settings.insecure_skip_verify = insecure;
  // Each root text must hold at least one certificate that parses. ca_names runs parallel to
  // ca_pems and must be as long, since the name at the same index goes into the error.
  for (size_t i = 0; i < ca_pems.size(); ++i) {
    if (CountPemCerts(ca_pems[i]) == 0) {
      return absl::InvalidArgumentError(
          absl::StrCat("could not parse any PEM certificates ", base::Quote(ca_names[i])));
    }
  }
  settings.root_ca_pems = std::move(ca_pems);
  // Half a pair is dropped, not refused, which keeps the rule that cert_pem and key_pem are both
  // set or both empty. Both builders have already run the same check with their own error text.
  if (!cert_pem.empty() && !key_pem.empty()) {
    if (absl::Status s = CheckKeyPair(cert_pem, key_pem); !s.ok()) {
      return s;  // the callers add which pair failed
    }
    settings.cert_pem = cert_pem;
    settings.key_pem = key_pem;
  }
  settings.server_name = server_name;
  return settings;
}

}  // namespace

absl::StatusOr<std::optional<TLSSettings>> TLSClientConfig::TLSConfig() const {
  // The base64 fields play no part here. A Cert without a CertKey is enough to get past this test,
  // and gives settings without a client certificate.
  if (CaCerts.empty() && CertKey.empty() && Cert.empty() && !InsecureSkipVerify &&
      ServerName.empty()) {
    return std::nullopt;
  }
  std::vector<std::string> pems;
  std::vector<std::string> names;
  for (const std::string& raw : CaCerts) {
    // The cleaned path is used for reading and in the errors, so "./ca.pem" is reported as
    // "ca.pem".
    std::string path = CleanPath(raw);
    absl::StatusOr<std::string> pem = ReadFile(path);
    if (!pem.ok()) {
      return absl::InvalidArgumentError(absl::StrCat(
          "could not read certificate ", base::Quote(path), ": ", pem.status().message()));
    }
    pems.push_back(*std::move(pem));
    names.push_back(path);
  }
  std::string cert_pem, key_pem;
  if (!Cert.empty() && !CertKey.empty()) {
    absl::StatusOr<std::string> c = ReadFile(Cert);
    // When the certificate cannot be read, its error is copied into k and the key file is not
    // opened, so the first failure is the one reported.
    absl::StatusOr<std::string> k = c.ok() ? ReadFile(CertKey) : c;
    absl::Status s = !c.ok() ? c.status() : k.status();
    if (s.ok()) {
      cert_pem = *c;
      key_pem = *k;
      // Checked here and not left to Build, so that a mismatch is reported with both file names,
      // just like a file that cannot be read.
      s = CheckKeyPair(cert_pem, key_pem);
    }
    if (!s.ok()) {
      return absl::InvalidArgumentError(
          absl::StrCat("could not load keypair ", Cert, ":", CertKey, ": ", s.message()));
    }
  }
  absl::StatusOr<TLSSettings> built =
      Build(InsecureSkipVerify, std::move(pems), names, cert_pem, key_pem, ServerName);
  if (!built.ok()) return built.status();
  return std::optional<TLSSettings>(*std::move(built));
}

absl::StatusOr<std::optional<TLSSettings>> TLSClientConfig::TLSConfigWithBase64() const {
  std::vector<std::string> pems;
  std::string cert_pem, key_pem;
  // One base64 field is enough to switch all three over; the sources are not mixed. With
  // CertBase64 and CaCerts set, the CA files are not read and the roots stay empty.
  bool from_base64 = !CaCertsBase64.empty() || !CertBase64.empty() || !CertKeyBase64.empty();
  if (from_base64) {
    for (const std::string& b64 : CaCertsBase64) {
      absl::StatusOr<std::string> pem = DecodeBase64(b64);
      if (!pem.ok()) return pem.status();
      pems.push_back(*std::move(pem));
    }
    // The pairs hold pointers, so the loop writes into cert_pem and key_pem themselves and not
    // into copies.
    for (auto [b64, out] :
         {std::pair{&CertBase64, &cert_pem}, std::pair{&CertKeyBase64, &key_pem}}) {
      if (b64->empty()) continue;
      absl::StatusOr<std::string> pem = DecodeBase64(*b64);
      if (!pem.ok()) return pem.status();
      *out = *std::move(pem);
    }
  } else {
    for (const std::string& raw : CaCerts) {
      absl::StatusOr<std::string> pem = ReadFile(CleanPath(raw));
      if (!pem.ok()) return pem.status();
      pems.push_back(*std::move(pem));
    }
    // Unlike TLSConfig, this reads a Cert or CertKey that stands alone, so a missing file is an
    // error even though half a pair would be dropped later.
    for (auto [path, out] : {std::pair{&Cert, &cert_pem}, std::pair{&CertKey, &key_pem}}) {
      if (path->empty()) continue;
      absl::StatusOr<std::string> pem = ReadFile(*path);
      if (!pem.ok()) return pem.status();
      *out = *std::move(pem);
    }
  }
  // Tests the loaded texts, not the fields: a record whose only entry is a Cert naming an empty
  // file counts as not configured.
  if (pems.empty() && cert_pem.empty() && key_pem.empty() && !InsecureSkipVerify &&
      ServerName.empty()) {
    return std::nullopt;
  }
  if (!cert_pem.empty() && !key_pem.empty()) {
    if (absl::Status s = CheckKeyPair(cert_pem, key_pem); !s.ok()) {
      return base::Wrap("failed to load key pair", s);
    }
  }
  // A CA text is named by itself in the error, as there is no file name.
  std::vector<std::string> names = pems;
  absl::StatusOr<TLSSettings> built =
      Build(InsecureSkipVerify, std::move(pems), names, cert_pem, key_pem, ServerName);
  if (!built.ok()) return built.status();
  return std::optional<TLSSettings>(*std::move(built));
}

// Needs both halves of the pair and refuses a record that already names a pair of files; CA texts
// are optional. The decoded bytes are written as they are, without parsing them as PEM.
absl::StatusOr<TLSFiles> TLSClientConfig::Base64ToTLSFiles() const {
  if (!Cert.empty() || !CertKey.empty()) {
    return absl::InvalidArgumentError("TLSClientConfig Cert or CertKey is not nil");
  }
  if (CertBase64.empty() || CertKeyBase64.empty()) {
    return absl::InvalidArgumentError("TLSClientConfig CertBase64 or CertKeyBase64 is nil");
  }
  TLSFiles files;
  for (const std::string& b64 : CaCertsBase64) {
    absl::StatusOr<std::string> pem = DecodeBase64(b64);
    if (!pem.ok()) return pem.status();
    absl::StatusOr<std::string> path = CreateFile(*pem, "ca.crt");
    if (!path.ok()) return path.status();
    files.ca_files.push_back(*path);
  }
  // The suffix follows the random part directly, giving names such as "temp_" plus six characters
  // plus "cert.key".
  for (auto [b64, suffix, out] : {std::tuple{&CertBase64, "cert.crt", &files.cert_file},
                                  std::tuple{&CertKeyBase64, "cert.key", &files.key_file}}) {
    absl::StatusOr<std::string> pem = DecodeBase64(*b64);
    if (!pem.ok()) return pem.status();
    absl::StatusOr<std::string> path = CreateFile(*pem, suffix);
    if (!path.ok()) return path.status();
    *out = *path;
  }
  return files;
}

}  // namespace qv::net
