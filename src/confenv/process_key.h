#pragma once
// The process-wide AES key of encrypted values in input configurations. It is
// set by the main configuration's apply step before any input configuration
// is read, and only read afterwards.

#include <string>
#include <string_view>

namespace qv::confenv {

// Sets the key from the [crypto] settings: the file's whole content when
// `aes_key_file` is set (nothing trimmed; "" when it cannot be read), then
// `aes_key` when set, which wins. With both empty the key stays as it was.
// A caller whose configuration has no [crypto] section gives it an empty one
// and does not call this.
void InitCrypto(std::string_view aes_key, std::string_view aes_key_file);

const std::string& ProcessKey();
// For tests and for InitCrypto.
void SetProcessKey(std::string key);

}  // namespace qv::confenv
