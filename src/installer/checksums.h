#pragma once
// Release checksums: the distribution server publishes SHA256SUMS (the
// sha256sum format, "<hex>  <name>") beside the archives, and every archive
// is checked against it before it is unpacked or kept.

#include <map>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::installer {

// Incremental SHA-256 (OpenSSL EVP).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(std::string_view data);
  // Lower-case hex digest; the object is spent after it.
  std::string HexDigest();

 private:
  void* ctx_;
};

class Checksums {
 public:
  // Reads a SHA256SUMS text; a line that is not "<64 hex> [ *]<name>" fails.
  static absl::StatusOr<Checksums> Parse(std::string_view text);

  // OK when `name` is listed with `hex`; "checksum mismatch" when listed with
  // another digest, "not listed in SHA256SUMS" when missing.
  absl::Status Verify(std::string_view name, std::string_view hex) const;

 private:
  std::map<std::string, std::string, std::less<>> sums_;
};

}  // namespace qv::installer
