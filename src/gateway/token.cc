/*
 * Checks a token's form by splitting it at its separator and comparing the rest with the length
 * its prefix requires. Failures differ only in message text, which the two predicates read back,
 * so messages and predicates must change together.
 */
#include "gateway/token.h"

#include <map>
#include <string>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"

namespace qv::gateway {
namespace {

constexpr absl::string_view kEmpty = "empty token";
constexpr absl::string_view kInvalid = "invalid token format";

// Prefix word -> length of the rest.
const std::map<std::string, size_t, std::less<>>& TokenForms() {
  // Never freed, so lookups during program exit still find a live map.
  static const auto* forms =
      new std::map<std::string, size_t, std::less<>>{{"agent", 32}, {"tkn", 32}, {"wksp", 24}};
  return *forms;
}

}  // namespace

absl::Status CheckToken(std::string_view token) {
  if (token.empty()) return absl::InvalidArgumentError(kEmpty);
  size_t sep = token.find('_');
  // Exactly one '_' may occur, so a rest containing another fails before its prefix is looked up.
  if (sep == std::string_view::npos || token.find('_', sep + 1) != std::string_view::npos) {
    return absl::InvalidArgumentError(kInvalid);
  }
  std::string_view prefix = token.substr(0, sep);
  std::string_view rest = token.substr(sep + 1);
  auto it = TokenForms().find(prefix);
  if (it == TokenForms().end()) return absl::InvalidArgumentError(kInvalid);
  if (rest.size() != it->second) {
    // Lengths count the whole token: "agent_" plus 31 characters reports 38 expected, 37 got.
    return absl::InvalidArgumentError(absl::StrCat(kInvalid, ", expect token length ",
                                                   prefix.size() + 1 + it->second, ", but got ",
                                                   prefix.size() + 1 + rest.size()));
  }
  return absl::OkStatus();
}

bool IsEmptyTokenError(const absl::Status& status) { return status.message() == kEmpty; }

bool IsInvalidTokenFormatError(const absl::Status& status) {
  // A prefix match, because the length error appends its numbers to kInvalid.
  return absl::StartsWith(status.message(), kInvalid);
}

}  // namespace qv::gateway
