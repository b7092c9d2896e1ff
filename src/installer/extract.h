#pragma once
// Unpacks a gzip-compressed tar stream into a directory, safely: only regular
// files and directories are written ("unexpected file %s" for links, devices
// and every other kind, naming the path the entry would have taken); entry
// names that are absolute, hold "..", or have characters outside
// [A-Za-z0-9 ._+@,=~:/-] are refused; every directory on the way is opened
// without following links, so a link already in the target cannot lead a
// write elsewhere; files get their permission bits without setuid, setgid or
// sticky. The archive is unpacked into a private directory in the file
// system `dir` lies in (inside `dir` when it exists, so that a `dir` that is
// a mount point works; beside it when it does not) and moved into place only
// once every entry passed: a refused or broken archive leaves `dir` as it
// was. In place, a file replaces what stands at its name and directories
// merge with those already there.

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "installer/byte_source.h"

namespace qv::installer {

absl::Status Extract(ByteSource* gzip_stream, std::string_view dir);

}  // namespace qv::installer
