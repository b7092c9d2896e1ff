/*
 * Hashes a download piece by piece through OpenSSL and checks the result against the digest that a
 * parsed SHA256SUMS text lists for the file's name. Digests are compared as plain text, so both
 * sides must be lower case: HexDigest writes lower case and Parse folds the listed digests to it.
 */
#include "installer/checksums.h"

#include <openssl/evp.h>

#include "absl/strings/ascii.h"
#include "absl/strings/str_split.h"
#include "base/status.h"
#include "base/strview.h"

namespace qv::installer {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::Update(std::string_view data) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}

std::string Sha256::HexDigest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0xa7 becomes "a7".
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

absl::StatusOr<Checksums> Checksums::Parse(std::string_view text) {
  Checksums sums;
  int line_no = 0;
  for (absl::string_view line : absl::StrSplit(base::ToAbsl(text), '\n')) {
    // Blank lines are counted too, so the number in an error matches the text.
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // The shortest line accepted has 67 characters: 64 digits, a space, a space or "*", and a name
    // of one character.
    bool ok = line.size() > 66 && line[64] == ' ' && (line[65] == ' ' || line[65] == '*');
    for (size_t i = 0; ok && i < 64; ++i) ok = absl::ascii_isxdigit(line[i]);
    if (!ok) {
      return base::Errorf(absl::StatusCode::kInvalidArgument, "SHA256SUMS line %d: bad format",
                          line_no);
    }
    // A name listed twice keeps its last digest.
    sums.sums_[std::string(line.substr(66))] = absl::AsciiStrToLower(line.substr(0, 64));
  }
  return sums;
}

absl::Status Checksums::Verify(std::string_view name, std::string_view hex) const {
  auto it = sums_.find(name);
  if (it == sums_.end()) {
    return base::Errorf(absl::StatusCode::kNotFound, "%s is not listed in SHA256SUMS", name);
  }
  if (it->second != hex) {
    return base::Errorf(absl::StatusCode::kDataLoss,
                        "checksum mismatch for %s: SHA256SUMS has %s, the download has %s", name,
                        it->second, hex);
  }
  return absl::OkStatus();
}

}  // namespace qv::installer
