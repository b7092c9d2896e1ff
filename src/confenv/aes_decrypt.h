#pragma once
// Decryption of the "aes" encrypted values of input configurations.
//
// A ciphertext text is standard base64 of: a 16-byte initialisation vector,
// then one or more whole 16-byte AES-CBC blocks. The key's length picks
// AES-128, -192 or -256. The plaintext's last byte p (1..16, at most the
// plaintext's length) gives the number of padding bytes to cut; the other
// padding bytes are not checked, so that values written by every encoder of
// the format keep decrypting. Error texts never hold key bytes.

#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::confenv {

// Errors, in the order checked: the base64 error, "crypto/aes: invalid key
// size N", "ciphertext too short", "ciphertext is not a whole number of
// blocks", "invalid padding".
absl::StatusOr<std::string> AESDecrypt(std::string_view key, std::string_view text);

// Plain AES-CBC decryption without any padding removal; `ciphertext` must be
// whole blocks (at least one) and `iv` 16 bytes.
absl::StatusOr<std::string> DecryptCBC(std::string_view key, std::string_view iv,
                                       std::string_view ciphertext);

}  // namespace qv::confenv
