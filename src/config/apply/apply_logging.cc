/*
 * Turns the logging section into root-logger options and applies them. LoggingOptions is a plain
 * mapping that changes no process state; SetLogging takes its result, writes the rotation globals
 * and calls init_root. A failure there is logged and not returned, so start-up goes on.
 */
#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "base/go_quote.h"
#include "config/apply/apply_steps.h"

namespace qv::config {
namespace {

// The options with their member names, for the set-up's log lines.
std::string OptionText(const base::Option& o) {
  return absl::StrFormat("{Path:%s ErrorPath:%s Level:%s MaxSize:%d Flags:%d Compress:%s}",
                         base::Quote(o.path), base::Quote(o.error_path), base::Quote(o.level),
                         o.max_size, o.flags, o.compress ? "true" : "false");
}

}  // namespace

LoggingSetup LoggingOptions(const LoggerCfg& logging) {
  LoggingSetup s;
  s.option.level = absl::AsciiStrToLower(logging.Level);
  s.option.flags = base::kFlagDefault;
  // Standard output returns early, so the rotation settings and ErrorLog are ignored for it, and
  // the color flag is added only here.
  if (logging.Log.empty() || logging.Log == "stdout") {
    s.option.flags |= base::kFlagStdout;
    if (!logging.DisableColor) s.option.flags |= base::kFlagColor;
    return s;
  }
  if (logging.Rotate > 0) s.rotate_mb = logging.Rotate;
  if (logging.RotateBackups > 0) s.rotate_backups = logging.RotateBackups;
  s.option.path = logging.Log;
  s.option.error_path = logging.ErrorLog;
  return s;
}

void SetLogging(const Config& cfg, const ApplyContext& ctx, base::Logger& log) {
  if (cfg.CmdlineMode()) {
    log.Infof("skip log settings under cmdline mode");
    return;
  }
  // A missing section counts as a default LoggerCfg.
  LoggingSetup s = LoggingOptions(cfg.Logging.value_or(LoggerCfg{}));
  if (s.option.path.empty()) log.Infof("set log to stdout, rotate disabled");
  // Set before init_root, so a root logger that reads these globals while it is set up finds the
  // configured values.
  if (s.rotate_mb > 0) base::RotateMaxSizeMB = s.rotate_mb;
  if (s.rotate_backups > 0) base::RotateMaxBackups = s.rotate_backups;
  if (absl::Status st = ctx.init_root(&s.option); !st.ok()) {
    log.Errorf("set root log(options: %s) failed: %s", OptionText(s.option), st.message());
    return;
  }
  log.Infof("set root logger(options: %s)ok", OptionText(s.option));
}

}  // namespace qv::config
