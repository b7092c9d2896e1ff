#pragma once
// Message digests as lower-case hexadecimal text, chosen by their usual
// lower-case names: "md5", "sha1", "sha256", "sha512".

#include <optional>
#include <string>
#include <string_view>

namespace qv::base {

// nullopt for any other name (compared exactly: "MD5" is unknown).
std::optional<std::string> HexDigest(std::string_view name, std::string_view data);

}  // namespace qv::base
