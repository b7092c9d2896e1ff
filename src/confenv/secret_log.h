#pragma once
// The logger of configuration-value substitution, and the one form in which
// secret values (keys, decrypted values, file contents, environment values)
// appear in its lines: a fixed mask that tells nothing of their length or
// content.

#include <string_view>

#include "base/logger.h"

namespace qv::confenv {

inline constexpr std::string_view kSecretMask = "******";

// The "config" logger; tests may point it at a capture with SetSugar.
base::Logger& ConfEnvLogger();

}  // namespace qv::confenv
