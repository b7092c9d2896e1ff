#pragma once
// The ini files that load the PHP tracer extension.
//
// IniPaths: with a scan directory, its 98-ddtrace.ini, plus the same file in
// the apache2 and fpm twins of a ".../cli/conf.d" directory when they exist;
// without one, the main php.ini alone; "no php.ini found" when neither.
// UpdateIniFile writes the tracer block: alone into 98-ddtrace.ini or an empty
// file, appended to any other main php.ini unless that already mentions
// "ddtrace" or "datadog" (then it is left as it is). An existing file is first
// copied to "<file>.bak.<unix nanoseconds in base 36>".

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace qv::installer::apm {

inline constexpr std::string_view kIniFileName = "98-ddtrace.ini";

std::string TracerBlock(bool extension_dir_known);

absl::StatusOr<std::vector<std::string>> IniPaths(std::string_view ini_scan_dir,
                                                  std::string_view ini_main);

absl::Status UpdateIniFile(const std::string& path, bool extension_dir_known);

// The current Unix time in nanoseconds, in base 36: the suffix of backups and
// temporary files.
std::string NanoSuffix();

}  // namespace qv::installer::apm
