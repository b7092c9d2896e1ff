/*
 * Picks an OpenSSL algorithm by name, hashes the data in one call and writes the digest as text.
 */
#include "base/hex_digest.h"

#include <openssl/evp.h>

namespace qv::base {

std::optional<std::string> HexDigest(std::string_view name, std::string_view data) {
  const EVP_MD* md = name == "md5"      ? EVP_md5()
                     : name == "sha1"   ? EVP_sha1()
                     : name == "sha256" ? EVP_sha256()
                     : name == "sha512" ? EVP_sha512()
                                        : nullptr;
  if (md == nullptr) return std::nullopt;
  // Sized for the longest digest OpenSSL supports; len receives the real length, such as 16 for
  // md5.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // The high half goes first, so byte 0x3F becomes "3f".
    hex.push_back(kHex[out[i] >> 4]);
    hex.push_back(kHex[out[i] & 0xF]);
  }
  return hex;
}

}  // namespace qv::base
