/*
 * Turns base64 text into plaintext with AES-CBC through OpenSSL's EVP interface. AESDecrypt
 * decodes the text, splits off the initialisation vector, passes the rest to DecryptCBC and then
 * cuts the padding. DecryptCBC checks its own sizes and leaves padding in place, so it can also be
 * called directly. No state is kept between calls, and failures come back as a status.
 */
#include "confenv/aes_decrypt.h"

#include <openssl/evp.h>

#include <memory>

#include "absl/strings/str_format.h"
#include "base/base64.h"

namespace qv::confenv {
namespace {

constexpr size_t kBlock = 16;

// The nullptr result doubles as the key size check in both decrypting functions.
const EVP_CIPHER* CipherFor(size_t key_size) {
  switch (key_size) {
    case 16:
      return EVP_aes_128_cbc();
    case 24:
      return EVP_aes_192_cbc();
    case 32:
      return EVP_aes_256_cbc();
    default:
      return nullptr;
  }
}

absl::Status KeySizeError(size_t size) {
  return absl::InvalidArgumentError(absl::StrFormat("crypto/aes: invalid key size %d", size));
}

absl::Status NotWholeBlocks() {
  return absl::InvalidArgumentError("ciphertext is not a whole number of blocks");
}

}  // namespace

absl::StatusOr<std::string> DecryptCBC(std::string_view key, std::string_view iv,
                                       std::string_view ciphertext) {
  const EVP_CIPHER* cipher = CipherFor(key.size());
  if (cipher == nullptr) return KeySizeError(key.size());
  if (iv.size() != kBlock)
    return absl::InvalidArgumentError("initialisation vector is not 16 bytes");
  // Refusing empty input means a success holds at least one block, which AESDecrypt relies on when
  // it reads the last byte.
  if (ciphertext.empty() || ciphertext.size() % kBlock != 0) return NotWholeBlocks();

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  // EVP may ask for up to one block more room than the input; the surplus is cut once the real
  // length is known.
  std::string out(ciphertext.size() + kBlock, '\0');
  int n = 0;
  int tail = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  // The steps run left to right and stop at the first failure. Padding must be switched off before
  // the final call, or EVP would check and strip it itself.
  if (ctx == nullptr ||
      EVP_DecryptInit_ex(ctx.get(), cipher, nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_DecryptUpdate(ctx.get(), dst, &n,
                        reinterpret_cast<const unsigned char*>(ciphertext.data()),
                        static_cast<int>(ciphertext.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), dst + n, &tail) != 1) {
    return absl::InternalError("aes-cbc decryption failed");
  }
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

absl::StatusOr<std::string> AESDecrypt(std::string_view key, std::string_view text) {
  std::string raw;
  if (absl::Status s = base::base64::Decode(text, &raw); !s.ok()) return s;
  if (CipherFor(key.size()) == nullptr) return KeySizeError(key.size());
  // Exactly 16 bytes pass here but leave an empty ciphertext, which DecryptCBC then rejects.
  if (raw.size() < kBlock) return absl::InvalidArgumentError("ciphertext too short");
  std::string_view all(raw);
  absl::StatusOr<std::string> plain = DecryptCBC(key, all.substr(0, kBlock), all.substr(kBlock));
  if (!plain.ok()) return plain.status();
  // The plaintext holds at least one block, so a count of 1..16 always fits.
  const size_t pad = static_cast<unsigned char>(plain->back());
  if (pad == 0 || pad > kBlock) {
    return absl::InvalidArgumentError("invalid padding");
  }
  // A last byte of 3 turns 16 bytes into 13, and 16 leaves an empty string.
  plain->resize(plain->size() - pad);
  return plain;
}

}  // namespace qv::confenv
