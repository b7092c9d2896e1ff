/*
 * Quotes values for unit files, shell scripts and messages, one byte at a time. The systemd and
 * shell quoting share Escaped and differ only in the character sets they pass to it.
 */
#include "service/text.h"

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"

namespace qv::service {
namespace {

std::string Escaped(std::string_view s, std::string_view backslashed, std::string_view doubled) {
  std::string out;
  for (char c : s) {
    if (backslashed.find(c) != std::string_view::npos) {
      out += '\\';
    } else if (doubled.find(c) != std::string_view::npos) {
      out += c;
    }
    out += c;
  }
  return out;
}

}  // namespace

std::string CmdEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ' ') {
      out += "\\x20";
    } else {
      out += c;
    }
  }
  return out;
}

std::string SystemdArg(std::string_view s) { return "\"" + Escaped(s, "\"\\", "%$") + "\""; }

std::string ShellEscape(std::string_view s) { return Escaped(s, "\"\\$`", ""); }

std::string ShellArg(std::string_view s) { return "\"" + ShellEscape(s) + "\""; }

std::string ShellWord(std::string_view s) {
  // An empty word must be written as "", or the shell would drop it.
  if (s.empty()) return ShellArg(s);
  for (char c : s) {
    // Bytes outside ASCII are not alphanumeric here, so a word holding one gets quoted.
    if (!absl::ascii_isalnum(static_cast<unsigned char>(c)) &&
        std::string_view("_./+:@%,=-").find(c) == std::string_view::npos) {
      return ShellArg(s);
    }
  }
  return std::string(s);
}

std::string LineIf(bool cond, std::string_view text) {
  std::string line = cond ? std::string(text) : std::string();
  line += '\n';
  return line;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up do not compare as less than 0x20 and UTF-8 text passes
  // unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          // Two hex digits, padded with zero: byte 1 becomes \x01.
          out += absl::StrFormat("\\x%02x", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace qv::service
