#pragma once
// The two substitutions an input configuration text passes before its TOML is
// read, in this order: environment references, then encrypted references.
// Both work on the raw text (comments included), drop a leading UTF-8
// byte-order mark, and never fail: a reference that cannot be resolved stays
// as written and is logged. Each reference is replaced where it was found, so
// an inserted value is never searched for references again. Secret values
// reach the log only as kSecretMask.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv::confenv {

// Looks a variable up; nullopt when it is not set (an empty value is set).
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The lookup over the real process environment.
EnvLookup ProcessEnvironment();

// "${NAME}" and "$NAME" (NAME: ASCII letters, digits, "_") become the
// variable's value, escaped for a TOML basic string (`"` and `\` get a
// backslash). Logs "load ENV %q:%q ok" or "load ENV %q failed, ignored".
std::string FeedEnvs(std::string_view text, const EnvLookup& env);

// "ENC[<url>]" (up to the next "]" on the line) becomes: for "file://", the
// content of the file named by host and path, without its trailing line
// feeds; for "aes://", the value that AESDecrypt gives for host and path with
// `key`. Values are inserted unescaped; an empty value leaves the reference.
// A reference whose URL does not parse ends the pass: it and every later
// reference stay.
std::string DecodeEncs(std::string_view text, std::string_view key);

}  // namespace qv::confenv
