/*
 * Checks decryption against published NIST vectors, against values freshly encrypted by the
 * openssl command-line tool, and against hand-built texts that reach the error paths. Keys and
 * vectors are written as hex and turned into raw bytes before use, and encrypted values are put
 * together as vector plus ciphertext in base64. The openssl program must be installed for the
 * round-trip test. The padding tests build their input with DecryptCBC itself, so they mean little
 * unless the NIST test passes.
 */
#include "confenv/aes_decrypt.h"

#include <cstdio>
#include <fstream>
#include <string>

#include "absl/strings/escaping.h"
#include "base/base64.h"
#include "base/strview.h"
#include "base/test_temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace qv::confenv {
namespace {

std::string Hex(std::string_view hex) { return absl::HexStringToBytes(base::ToAbsl(hex)); }

std::string B64(std::string_view bytes) {
  std::string out;
  base::base64::Append(out, bytes);
  return out;
}

// Shared by the NIST vectors and by the values made with openssl, so both put the same 16 bytes in
// front of the ciphertext.
constexpr std::string_view kIV = "000102030405060708090a0b0c0d0e0f";
// 128 hex digits, which is 64 bytes or four blocks.
constexpr std::string_view kNistPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

// Key and cipher are hex text. The key's length picks the AES variant: 32, 48 or 64 digits give
// 16, 24 or 32 bytes.
struct NistCase {
  const char* name;
  const char* key;
  const char* cipher;
};

// NIST SP 800-38A, F.2.1 / F.2.3 / F.2.5 (CBC decryption).
const NistCase kNist[] = {
    {"aes128", "2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"aes192", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"aes256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

TEST(AESDecrypt, NistCbcVectors) {
  for (const NistCase& c : kNist) {
    SCOPED_TRACE(c.name);
    absl::StatusOr<std::string> plain = DecryptCBC(Hex(c.key), Hex(kIV), Hex(c.cipher));
    ASSERT_TRUE(plain.ok()) << plain.status();
    // DecryptCBC removes no padding, so all four blocks must come back.
    EXPECT_EQ(*plain, Hex(kNistPlain));
    // The vectors' last plaintext byte is 0x10, so as an encrypted value the
    // whole last block counts as padding.
    absl::StatusOr<std::string> value = AESDecrypt(Hex(c.key), B64(Hex(kIV) + Hex(c.cipher)));
    ASSERT_TRUE(value.ok()) << value.status();
    // 0x10 is 16, and 64 bytes less 16 leaves the first 48.
    EXPECT_EQ(*value, Hex(kNistPlain).substr(0, 48));
  }
}

// What `openssl enc` writes for `plain` (PKCS#7 padding), vector first, in base64.
std::string OpensslEncrypt(const std::string& cipher, std::string_view key_hex,
                           std::string_view plain) {
  base::TestTempDir dir;
  const std::string in = dir.At("plain");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before openssl opens it.
  std::ofstream(in, std::ios::binary) << plain;
  // With -K and -iv the key and vector are used as given, with no password and no salt header in
  // the output. The output is then bare ciphertext, which is why the vector is put in front by
  // hand.
  const std::string cmd = "openssl enc -" + cipher + " -K " + std::string(key_hex) + " -iv " +
                          std::string(kIV) + " -in " + in;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // A failed command becomes an empty string. A real result is never empty, since it holds at
  // least the vector, so the caller can test for that.
  if (pclose(p) != 0) return "";
  return B64(Hex(kIV) + out);
}

TEST(AESDecrypt, ValuesMadeByOpensslEnc) {
  struct Case {
    const char* cipher;
    const char* key;
    std::string plain;
  };
  // The lengths cover the padding edges: 15 bytes get one padding byte, 16 bytes get a whole extra
  // block, and the empty text is one block of padding only. 100 bytes get 12 more, making 112.
  const Case cases[] = {
      {"aes-128-cbc", "00112233445566778899aabbccddeeff", "s3cret-password"},
      {"aes-128-cbc", "00112233445566778899aabbccddeeff", "exactly16bytes!!"},
      {"aes-128-cbc", "00112233445566778899aabbccddeeff", ""},
      {"aes-192-cbc", "00112233445566778899aabbccddeeff0011223344556677", "p\"w\\d\nx"},
      {"aes-256-cbc", "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
       std::string(100, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cipher) + " " + c.plain);
    const std::string text = OpensslEncrypt(c.cipher, c.key, c.plain);
    ASSERT_FALSE(text.empty()) << "openssl enc failed";
    absl::StatusOr<std::string> value = AESDecrypt(Hex(c.key), text);
    ASSERT_TRUE(value.ok()) << value.status();
    EXPECT_EQ(*value, c.plain);
  }
}

// A ciphertext whose plaintext's last byte is `last`: the plaintext block is
// made by decrypting, since CBC decryption of (iv, c) is D(c) ^ iv.
std::string WithLastPlainByte(const std::string& key, unsigned char last) {
  // Any 16 bytes will do as ciphertext, because each block decrypts to something under any key.
  const std::string block = Hex("00112233445566778899aabbccddeeff");
  absl::StatusOr<std::string> d = DecryptCBC(key, std::string(16, '\0'), block);
  std::string iv = *d;
  // Decryption XORs the vector back in, so D(c) ^ D(c) ^ last leaves just the wanted last byte.
  // The loop does the same for the other 15 bytes, which come out as 'a'.
  iv[15] = static_cast<char>(iv[15] ^ last);
  for (int i = 0; i < 15; ++i) iv[i] = static_cast<char>(iv[i] ^ 'a');
  return B64(iv + block);
}

TEST(AESDecrypt, Errors) {
  const std::string key = Hex("00112233445566778899aabbccddeeff");
  struct Case {
    std::string name, key, text, error;
  };
  // The one-byte text with the empty key breaks two rules, and the key size must be the one
  // reported. 40 bytes leave 24 after the vector, a block and a half. The last-byte cases sit just
  // outside 1..16 and at the top of the byte range.
  const Case cases[] = {
      {"not base64", key, "%%%%", "illegal base64 data"},
      {"key of 10 bytes", "0123456789", B64(std::string(32, 'x')),
       "crypto/aes: invalid key size 10"},
      {"key size before length", "", B64("x"), "crypto/aes: invalid key size 0"},
      {"shorter than a vector", key, B64(std::string(15, 'x')), "ciphertext too short"},
      {"vector only", key, B64(std::string(16, 'x')), "not a whole number of blocks"},
      {"40 bytes", key, B64(std::string(40, 'x')), "not a whole number of blocks"},
      {"last byte 0", key, WithLastPlainByte(key, 0), "invalid padding"},
      {"last byte 17", key, WithLastPlainByte(key, 17), "invalid padding"},
      {"last byte 255", key, WithLastPlainByte(key, 255), "invalid padding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    absl::StatusOr<std::string> value = AESDecrypt(c.key, c.text);
    ASSERT_FALSE(value.ok());
    EXPECT_THAT(std::string(value.status().message()), testing::HasSubstr(c.error));
    // Every string contains the empty string, so the check for key bytes in the message would fail
    // for an empty key.
    if (!c.key.empty()) {
      EXPECT_THAT(std::string(value.status().message()), testing::Not(testing::HasSubstr(c.key)));
    }
  }
}

TEST(AESDecrypt, OnlyTheLastPaddingByteCounts) {
  const std::string key = Hex("00112233445566778899aabbccddeeff");
  // The two bytes before the final 3 are 'a', which strict PKCS#7 checking would refuse. Here the
  // count alone decides, and 16 - 3 leaves 13 bytes.
  absl::StatusOr<std::string> value = AESDecrypt(key, WithLastPlainByte(key, 3));
  ASSERT_TRUE(value.ok()) << value.status();
  EXPECT_EQ(*value, std::string(13, 'a'));
}

}  // namespace
}  // namespace qv::confenv
