#pragma once
// The upgrader's root logger from the [logging] table of main.conf: the log
// file (rotated at `rotate` MB) or, for "" and "stdout", the console with
// colour unless `disable_color`; the level as written. A failure names the
// options, the log path among them.

#include "absl/status/status.h"
#include "installer/road/upgrader_conf.h"

namespace qv::upgrader {

absl::Status SetLogging(const installer::road::MainConfig& config);

}  // namespace qv::upgrader
