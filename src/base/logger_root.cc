/*
 * Owns the process-wide logging state: the root core, the start-up core used until a root exists,
 * and the handles cached per name. State builds it on first use, and LOGGER_PATH can set the root
 * right then. InitRoot later sets the root, at most once per process, or swaps the start-up core
 * when there is no path. SLogger and DefaultSLogger fit a new Logger with the result of Handle,
 * which prefers the root.
 */
#include <cstdlib>
#include <mutex>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "base/log_core.h"
#include "base/logger.h"
#include "base/logger_setup.h"
#include "base/status.h"
#include "base/strview.h"

namespace qv::base {

std::atomic<int64_t> RotateMaxSizeMB{32};
std::atomic<int64_t> RotateMaxBackups{5};
std::atomic<int64_t> RotateMaxAgeDays{30};

namespace {

Option DefaultOption() {
  Option opt;
  opt.level = "debug";
  opt.flags = kFlagDefault;
  return opt;
}

// Console lines with short callers on standard output, every level.
absl::StatusOr<std::shared_ptr<const LogCore>> StartupCore() {
  return NewStdoutCore("debug", kFlagDefault | kFlagStdout, "");
}

struct LoggerState {
  std::mutex mu;  // guards every member
  std::shared_ptr<const LogCore> root;
  std::shared_ptr<const LogCore> startup;
  // Holds handles over the root only. The root is not replaced once set, so an entry cannot go
  // stale.
  absl::flat_hash_map<std::string, std::shared_ptr<const LogHandle>> cache;
  Option default_option = DefaultOption();
};

absl::Status SetRoot(LoggerState& s, const std::string& path, const std::string& error_path,
                     const std::string& level, int flags) {
  if (path.empty()) return absl::InvalidArgumentError("fpath should not empty");
  std::lock_guard lock(s.mu);
  // Tested under the lock and before any file is opened, so a second call touches no file. A
  // failed NewRootCore leaves root null, and a later call may try again.
  if (s.root) return absl::OkStatus();
  auto core = NewRootCore(path, error_path, level, flags);
  if (!core.ok()) return core.status();
  s.root = *std::move(core);
  return absl::OkStatus();
}

absl::Status SetRootFromEnv(LoggerState& s, const Option& opt) {
  // LOGGER_PATH set but empty: no root is set and the start-up core is built anew. Building it
  // before the swap means a failure keeps the old one.
  if (opt.path.empty()) {
    auto core = StartupCore();
    if (!core.ok()) return core.status();
    std::lock_guard lock(s.mu);
    s.startup = *std::move(core);
    return absl::OkStatus();
  }
  return SetRoot(s, opt.path, opt.error_path, opt.level, opt.flags);
}

LoggerState* MakeState() {
  auto s = std::make_unique<LoggerState>();
  auto startup = StartupCore();
  if (!startup.ok()) throw LoggerPanic(std::string(startup.status().message()));
  s->startup = *std::move(startup);
  const char* path = std::getenv("LOGGER_PATH");
  // LOGGER_LEVEL counts only together with LOGGER_PATH. The released state is never destroyed, so
  // it stays usable during static destruction.
  if (path == nullptr) return s.release();
  const char* level = std::getenv("LOGGER_LEVEL");
  Option opt;
  opt.path = path;
  // This level skips ValidLevel: LevelFromText reads it in any case and takes an unknown name as
  // debug.
  opt.level = level ? level : "debug";
  opt.flags = kFlagDefault;
  absl::Status st = SetRootFromEnv(*s, opt);
  if (!st.ok()) throw LoggerPanic(std::string(st.message()));
  return s.release();
}

// Built on first use, so that loggers taken while other packages are
// initialised see it whatever the order of initialisation.
LoggerState& State() {
  static LoggerState* state = MakeState();
  return *state;
}

constexpr std::pair<std::string_view, LogLevel> kLevels[] = {
    {"debug", LogLevel::kDebug}, {"info", LogLevel::kInfo},     {"warn", LogLevel::kWarn},
    {"error", LogLevel::kError}, {"dpanic", LogLevel::kDPanic}, {"panic", LogLevel::kPanic},
    {"fatal", LogLevel::kFatal}};

// InitRoot takes only the exact lower-case names.
bool ValidLevel(std::string_view level) {
  for (const auto& [name, value] : kLevels) {
    if (level == name) return true;
  }
  return false;
}

// As printf's %b: binary digits, with a minus sign for negative values.
std::string Binary(int64_t v) {
  if (v < 0) return "-" + Binary(-v);
  if (v == 0) return "0";
  std::string out;
  // The lowest bit comes first, so each digit goes in front: 39 (32+4+2+1) gives 100111.
  for (; v != 0; v >>= 1) out.insert(out.begin(), static_cast<char>('0' + (v & 1)));
  return out;
}

// The handle over the root (cached per name) or, before it, the start-up logger.
std::shared_ptr<const LogHandle> Handle(std::string_view name) {
  LoggerState& s = State();
  std::lock_guard lock(s.mu);
  if (!s.root) {
    if (!s.startup) throw LoggerPanic("should not been here");
    // Not cached: InitRoot may still replace the start-up core, and a cached handle would keep the
    // old one.
    return std::make_shared<const LogHandle>(s.startup, std::string(name));
  }
  std::string key = absl::StrFormat("%s|skip=%d", name, 1);
  auto [it, inserted] = s.cache.try_emplace(key);
  if (inserted) it->second = std::make_shared<const LogHandle>(s.root, std::string(name));
  return it->second;
}

}  // namespace

LogLevel LevelFromText(std::string_view text) {
  std::string lower = absl::AsciiStrToLower(ToAbsl(text));
  for (const auto& [name, level] : kLevels) {
    if (lower == name) return level;
  }
  // "WARN" gives kWarn, while "warning" or an empty text ends up here.
  return LogLevel::kDebug;
}

absl::Status InitRoot(Option* opt) {
  LoggerState& s = State();
  if (opt == nullptr) opt = &s.default_option;
  if (opt->level.empty()) opt->level = "debug";
  if (!ValidLevel(opt->level)) {
    return absl::InvalidArgumentError(absl::StrFormat("invalid log level `%s'", opt->level));
  }
  if (opt->flags == 0) opt->flags = kFlagDefault;
  if (!opt->path.empty()) {
    if (opt->flags & kFlagStdout) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "set stdout logging with log path '%s', flag:%s", opt->path, Binary(opt->flags)));
    }
    return SetRoot(s, opt->path, opt->error_path, opt->level, opt->flags);
  }
  // The stdout check above covers opt->path only. A file path from LOGGER_PATH may come with
  // kFlagStdout, and NewRootCore then writes to both.
  if (const char* env = std::getenv("LOGGER_PATH")) {
    opt->path = env;
    return SetRootFromEnv(s, *opt);
  }
  {
    std::lock_guard lock(s.mu);
    // Cleared before the new core is built: if that fails, SLogger throws rather than use the old
    // output, unless a root is set.
    s.startup = nullptr;
  }
  auto core = NewStdoutCore(opt->level, opt->flags | kFlagStdout, opt->error_path);
  if (!core.ok()) return Wrap("stdoutLogger", core.status());
  std::lock_guard lock(s.mu);
  s.startup = *std::move(core);
  return absl::OkStatus();
}

std::shared_ptr<Logger> SLogger(std::string_view name) { return SLogger(name, {}); }

std::shared_ptr<Logger> SLogger(std::string_view name, const std::vector<LoggerOption>& opts) {
  {
    // This check runs before any option does. Its lock ends with the block because Handle locks
    // the same non-recursive mutex.
    LoggerState& s = State();
    std::lock_guard lock(s.mu);
    if (!s.root && !s.startup) throw LoggerPanic("should not been here: root logger not set");
  }
  auto logger = std::make_shared<Logger>(std::string(name));
  for (const LoggerOption& o : opts) o(logger.get());
  logger->SetSugar(Handle(name));
  return logger;
}

std::shared_ptr<Logger> DefaultSLogger(std::string_view name) {
  auto logger = std::make_shared<Logger>(std::string(name));
  logger->SetSugar(Handle(name));
  return logger;
}

}  // namespace qv::base
