/*
 * Turns the logging settings into options for the root logger, installs it and logs how that went.
 */
#include "upgrader/logging.h"

#include "absl/strings/str_cat.h"
#include "base/logger.h"

namespace qv::upgrader {

absl::Status SetLogging(const installer::road::MainConfig& config) {
  const config::LoggerCfg& l = config.Logging.base;
  base::Option opt;
  opt.level = l.Level;
  opt.flags = base::kFlagConsole | base::kFlagShortCaller | base::kFlagRotate;
  const bool console = l.Log.empty() || l.Log == "stdout";
  if (console) {
    opt.flags |= base::kFlagStdout;
    if (!l.DisableColor) opt.flags |= base::kFlagColor;
  } else {
    // Zero or a negative value leaves the rotation size already in force. The size is a
    // process-wide setting, so it is stored before InitRoot opens the logger.
    if (l.Rotate > 0) base::RotateMaxSizeMB.store(l.Rotate);
    opt.path = l.Log;
  }
  // Kept rather than returned at once, so that a failure is logged with its options as well.
  absl::Status s = base::InitRoot(&opt);
  auto log = base::SLogger("qv_upgrader");
  if (console) log->Infof("set log to stdout, rotate disabled");
  const std::string options =
      absl::StrCat("{path:", opt.path, " level:", opt.level, " flags:", opt.flags, "}");
  if (!s.ok()) {
    log->Errorf("set root log(options: %s) failed: %s", options, s.message());
    return absl::Status(s.code(),
                        absl::StrCat("set root log(options: ", options, ") failed: ", s.message()));
  }
  log->Infof("set root logger(options: %s)ok", options);
  return s;
}

}  // namespace qv::upgrader
