#pragma once
// Terminal escape sequences in log lines: colour and cursor sequences
// (ESC or the one-byte CSI U+009B, then parameters and a final character) and
// operating-system commands such as window titles (ending in BEL). The pattern
// is compiled once; StripAnsi removes every match.

#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace qv::base {

const re2::RE2& AnsiPattern();
std::string StripAnsi(std::string_view line);

}  // namespace qv::base
