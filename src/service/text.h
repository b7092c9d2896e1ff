#pragma once
// Quoting of values written into unit, script and job files.
//
// Every service file is rendered by hand, so each kind of destination gets
// the quoting its reader understands: systemd's own word splitting for unit
// directives and the POSIX shell for init scripts and job stanzas. Values
// that need no quoting come out unchanged, so ordinary paths and arguments
// read the same in every file.

#include <string>
#include <string_view>

namespace qv::service {

// Replaces each blank by the four characters \x20 (systemd unescapes them).
std::string CmdEscape(std::string_view s);

// One double-quoted systemd word: `"` and `\` are escaped with a backslash,
// `%` and `$` are doubled so systemd neither expands specifiers nor variables.
std::string SystemdArg(std::string_view s);

// `s` escaped for use inside shell double quotes: `"`, `\`, `$` and the back
// quote get a backslash.
std::string ShellEscape(std::string_view s);

// One double-quoted shell word: "<ShellEscape(s)>".
std::string ShellArg(std::string_view s);

// `s` unchanged when it is made only of characters the shell takes
// literally, else ShellArg(s).
std::string ShellWord(std::string_view s);

// `text` and a line feed when `cond`, else just the line feed: a template
// line whose condition fails stays in the file as an empty line.
std::string LineIf(bool cond, std::string_view text);

// Text in double quotes with Go-style escapes, as error messages show names.
std::string Quote(std::string_view s);

}  // namespace qv::service
