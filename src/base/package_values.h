#pragma once
// Fixed paths, file names and error values of the log-tail, text-encoding and
// remote-job packages.

#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace qv::base {

// Where the tailer records how far it has read each file: "logtail.history"
// under the cache directory.
std::string LogtailHistoryPath();

// The remote-job scripts: "service-task" under the template directory.
std::string RemoteJobScriptDir();
inline constexpr std::string_view kJvmDumpHostScript = "jvm_dump_host_script.py";
inline constexpr std::string_view kJvmDumpK8sScript = "jvm_dump_k8s_script.py";

const absl::Status& ErrReadZero();                  // "read 0": a read gave no bytes
const absl::Status& ErrUnknownCharacterEncoding();  // "unknown character encoding"

}  // namespace qv::base
