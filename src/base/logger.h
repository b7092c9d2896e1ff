#pragma once
// Named loggers over one process-wide root logger.
//
// A package takes its Logger by name (SLogger); every line carries the level,
// the local time with milliseconds and zone offset, the name, the caller's
// file:line and the message, as console (tab-separated) or JSON lines. Until
// InitRoot sets the root, lines go to the start-up logger (console lines on
// standard output; LOGGER_PATH / LOGGER_LEVEL may set the root at start-up).
// The root is set once per process. A Logger keeps the output it was made
// with: a package that must log into the root takes its Logger again after
// InitRoot.
//
// Printf family: absl::StrFormat conversions (%s %d %f %x ...), checked at run
// time; a mismatch writes the format followed by "%!(BADFORMAT)". Print family:
// values joined with a space between two operands when neither is a string;
// at least one value. The caller's location is captured by the first parameter
// (FormatAt or LogAt), so calls read log->Infof("x=%d", x), log->Info("x=", x).
// Panic family: writes the line, then throws LoggerPanic (what() = message),
// which ends the process when nobody catches it. Fatal family: writes the line,
// then exits with status 1 at once (std::_Exit; no destructors run).
// All Logger methods are thread-safe; lines are written with one write(2) each.

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "absl/types/span.h"

namespace qv::base {

enum class LogLevel : int8_t {
  kDebug = -1,
  kInfo = 0,
  kWarn = 1,
  kError = 2,
  kDPanic = 3,  // threshold only: no line is written at this level
  kPanic = 4,
  kFatal = 5,
};

// Option::flags bits.
inline constexpr int kFlagConsole = 1;      // console lines instead of JSON
inline constexpr int kFlagShortCaller = 2;  // caller as "dir/file.cc:NN"
inline constexpr int kFlagStdout = 4;       // also write to standard output
inline constexpr int kFlagColor = 8;        // level names in terminal colours
inline constexpr int kFlagRotate = 32;      // size-rotated log file
inline constexpr int kFlagDefault = kFlagRotate | kFlagShortCaller | kFlagConsole;

// Rotation settings, read whenever a rotating file is opened; set them before
// InitRoot. A file is rotated before a write would take it past
// RotateMaxSizeMB MiB; RotateMaxBackups rotated files are kept, none older
// than RotateMaxAgeDays.
extern std::atomic<int64_t> RotateMaxSizeMB;   // 32
extern std::atomic<int64_t> RotateMaxBackups;  // 5
extern std::atomic<int64_t> RotateMaxAgeDays;  // 30

// Root-logger settings.
struct Option {
  std::string path;        // "": stdout; "nul"/"/dev/null": discard; tcp://h:p, udp://h:p
  std::string error_path;  // with rotation: second file for error lines and above;
                           // without: receives the logger's own write failures
  std::string level;       // "debug" (default) ... "fatal"
  int64_t max_size = 0;    // carried only; the rotation size is RotateMaxSizeMB
  int flags = 0;           // 0: kFlagDefault
  bool compress = false;   // carried only; rotated files are never compressed
};

// Sets the root logger from *opt (nullptr: the package default, level "debug",
// flags 35), or, with no path and no LOGGER_PATH, replaces the start-up
// logger. Writes the defaults it applies ("debug", 35, LOGGER_PATH's value)
// back into *opt. A root already set stays: later calls succeed and change
// nothing.
absl::Status InitRoot(Option* opt);

// Thrown by the panic family and by logger set-up faults that cannot return.
class LoggerPanic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A format text plus the location of the call that passed it.
// A literal format is checked as it compiles: Go's %v and %q, easy to write
// in this code base, are not formats here and would print nothing.
struct FormatAt {
  consteval FormatAt(const char* f, std::source_location l = std::source_location::current())
      : text(f ? f : ""), location(l) {
    for (const char* p = text.data(); *p; ++p) {
      if (*p != '%') continue;
      ++p;
      if (*p == 'v' || *p == 'q') throw "Go's %v and %q are not formats here: use %s";
      if (*p == 0) break;
    }
  }
  FormatAt(const std::string& f, std::source_location l = std::source_location::current())
      : text(f), location(l) {}
  FormatAt(std::string_view f, std::source_location l = std::source_location::current())
      : text(f), location(l) {}
  std::string_view text;
  std::source_location location;
};

// A value of the print and with-fields families, seen through a type-erased
// reference (valid for the duration of the call).
class LogValue {
 public:
  enum class Kind : uint8_t { kString, kBool, kInt, kFloat, kOther };

  template <typename T>
  requires(!std::is_base_of_v<LogValue, T>) LogValue(const T& v)
      : value_(&v), append_(&Append<T>), kind_(KindOf<T>()) {}  // NOLINT

  void AppendTo(std::string* out) const { append_(out, value_); }
  Kind kind() const { return kind_; }

 private:
  template <typename T>
  static constexpr Kind KindOf() {
    if constexpr (std::is_convertible_v<const T&, std::string_view>)
      return Kind::kString;
    else if constexpr (std::is_same_v<T, bool>)
      return Kind::kBool;
    else if constexpr (std::is_same_v<T, char>)
      return Kind::kString;
    else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
      return Kind::kInt;
    else if constexpr (std::is_floating_point_v<T>)
      return Kind::kFloat;
    else
      return Kind::kOther;
  }

  template <typename T>
  static void Append(std::string* out, const void* p) {
    const T& v = *static_cast<const T*>(p);
    if constexpr (std::is_convertible_v<const T&, const char*>) {
      const char* s = v;
      out->append(s ? s : "<nil>");
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      out->append(std::string_view(v));
    } else if constexpr (std::is_same_v<T, bool>) {
      out->append(v ? "true" : "false");
    } else if constexpr (std::is_same_v<T, char>) {
      out->push_back(v);
    } else if constexpr (std::is_enum_v<T>) {
      AppendInt(out, static_cast<int64_t>(v));
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      AppendInt(out, v);
    } else if constexpr (std::is_integral_v<T>) {
      AppendUint(out, v);
    } else if constexpr (std::is_floating_point_v<T>) {
      AppendFloat(out, static_cast<double>(v));
    } else if constexpr (std::is_base_of_v<absl::Status, T>) {
      AppendStatus(out, v);
    } else if constexpr (std::is_pointer_v<T>) {
      AppendPointer(out, static_cast<const volatile void*>(v));
    } else {
      static_assert(std::is_convertible_v<const T&, std::string_view>,
                    "log values are strings, numbers, bools, enums, pointers or absl::Status");
    }
  }

  static void AppendInt(std::string* out, int64_t v);
  static void AppendUint(std::string* out, uint64_t v);
  static void AppendFloat(std::string* out, double v);
  static void AppendStatus(std::string* out, const absl::Status& v);
  static void AppendPointer(std::string* out, const volatile void* v);

  const void* value_;
  void (*append_)(std::string*, const void*);
  Kind kind_;
};

// The first value of a print-family call, plus the location of the call.
struct LogAt : LogValue {
  template <typename T>
  requires(!std::is_base_of_v<LogValue, T>)
      LogAt(const T& v, std::source_location l = std::source_location::current())  // NOLINT
      : LogValue(v), location(l) {}
  std::source_location location;
};

class LogHandle;    // the line writer a Logger writes through
class TokenBucket;  // rate limiter of the RL variants

class Logger {
 public:
  explicit Logger(std::string name);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  template <typename... A>
  void Debugf(FormatAt fmt, const A&... args) {
    F(LogLevel::kDebug, fmt, {absl::FormatArg(args)...});
  }
  template <typename... A>
  void Infof(FormatAt fmt, const A&... args) {
    F(LogLevel::kInfo, fmt, {absl::FormatArg(args)...});
  }
  template <typename... A>
  void Warnf(FormatAt fmt, const A&... args) {
    F(LogLevel::kWarn, fmt, {absl::FormatArg(args)...});
  }
  template <typename... A>
  void Errorf(FormatAt fmt, const A&... args) {
    F(LogLevel::kError, fmt, {absl::FormatArg(args)...});
  }
  template <typename... A>
  [[noreturn]] void Panicf(FormatAt fmt, const A&... args) {
    F(LogLevel::kPanic, fmt, {absl::FormatArg(args)...});
    Unreachable();
  }
  template <typename... A>
  [[noreturn]] void Fatalf(FormatAt fmt, const A&... args) {
    F(LogLevel::kFatal, fmt, {absl::FormatArg(args)...});
    Unreachable();
  }

  template <typename... A>
  void Debug(LogAt first, const A&... rest) {
    P(LogLevel::kDebug, first.location, {first, LogValue(rest)...});
  }
  template <typename... A>
  void Info(LogAt first, const A&... rest) {
    P(LogLevel::kInfo, first.location, {first, LogValue(rest)...});
  }
  template <typename... A>
  void Warn(LogAt first, const A&... rest) {
    P(LogLevel::kWarn, first.location, {first, LogValue(rest)...});
  }
  template <typename... A>
  void Error(LogAt first, const A&... rest) {
    P(LogLevel::kError, first.location, {first, LogValue(rest)...});
  }
  template <typename... A>
  [[noreturn]] void Panic(LogAt first, const A&... rest) {
    P(LogLevel::kPanic, first.location, {first, LogValue(rest)...});
    Unreachable();
  }
  template <typename... A>
  [[noreturn]] void Fatal(LogAt first, const A&... rest) {
    P(LogLevel::kFatal, first.location, {first, LogValue(rest)...});
    Unreachable();
  }

  // msg is written as is; kvs alternate keys and values (context fields).
  template <typename... A>
  void Debugw(FormatAt msg, const A&... kvs) {
    W(LogLevel::kDebug, msg, {LogValue(kvs)...});
  }
  template <typename... A>
  void Infow(FormatAt msg, const A&... kvs) {
    W(LogLevel::kInfo, msg, {LogValue(kvs)...});
  }
  template <typename... A>
  void Warnw(FormatAt msg, const A&... kvs) {
    W(LogLevel::kWarn, msg, {LogValue(kvs)...});
  }
  template <typename... A>
  void Errorw(FormatAt msg, const A&... kvs) {
    W(LogLevel::kError, msg, {LogValue(kvs)...});
  }
  template <typename... A>
  [[noreturn]] void Panicw(FormatAt msg, const A&... kvs) {
    W(LogLevel::kPanic, msg, {LogValue(kvs)...});
    Unreachable();
  }
  template <typename... A>
  [[noreturn]] void Fatalw(FormatAt msg, const A&... kvs) {
    W(LogLevel::kFatal, msg, {LogValue(kvs)...});
    Unreachable();
  }

  // Rate-limited: written only when the limiter for `rate` (see WithRateLimit)
  // grants a token now, prefixed by its hint; always written when this Logger
  // has no limiter for `rate`.
  template <typename... A>
  void RLDebugf(double rate, FormatAt fmt, const A&... args) {
    RLF(rate, LogLevel::kDebug, fmt, {absl::FormatArg(args)...});
  }
  template <typename... A>
  void RLInfof(double rate, FormatAt fmt, const A&... args) {
    RLF(rate, LogLevel::kInfo, fmt, {absl::FormatArg(args)...});
  }
  template <typename... A>
  void RLWarnf(double rate, FormatAt fmt, const A&... args) {
    RLF(rate, LogLevel::kWarn, fmt, {absl::FormatArg(args)...});
  }
  template <typename... A>
  void RLErrorf(double rate, FormatAt fmt, const A&... args) {
    RLF(rate, LogLevel::kError, fmt, {absl::FormatArg(args)...});
  }
  template <typename... A>
  void RLDebug(double rate, LogAt first, const A&... rest) {
    RLP(rate, LogLevel::kDebug, first.location, {first, LogValue(rest)...});
  }
  template <typename... A>
  void RLInfo(double rate, LogAt first, const A&... rest) {
    RLP(rate, LogLevel::kInfo, first.location, {first, LogValue(rest)...});
  }
  template <typename... A>
  void RLWarn(double rate, LogAt first, const A&... rest) {
    RLP(rate, LogLevel::kWarn, first.location, {first, LogValue(rest)...});
  }
  template <typename... A>
  void RLError(double rate, LogAt first, const A&... rest) {
    RLP(rate, LogLevel::kError, first.location, {first, LogValue(rest)...});
  }

  const std::string& Name() const { return name_; }
  // The lowest level any output of this Logger accepts, as a level number.
  int Level() const;
  // Whether a line at `level` is written anywhere: callers test it before
  // building costly values for a debug line.
  bool Enabled(LogLevel level) const { return Level() <= static_cast<int>(level); }

  std::shared_ptr<const LogHandle> Sugar() const;
  void SetSugar(std::shared_ptr<const LogHandle> handle);

  // Attaches a limiter for `rate` lines per second (burst tokens) with its
  // hint. Not thread-safe: call it before the Logger is shared (as options do).
  void AddRateLimit(double rate, double burst, std::string hint);

 private:
  void F(LogLevel level, const FormatAt& fmt, absl::Span<const absl::FormatArg> args);
  void P(LogLevel level, const std::source_location& loc, absl::Span<const LogValue> values);
  void W(LogLevel level, const FormatAt& msg, absl::Span<const LogValue> kvs);
  void RLF(double rate, LogLevel level, const FormatAt& fmt,
           absl::Span<const absl::FormatArg> args);
  void RLP(double rate, LogLevel level, const std::source_location& loc,
           absl::Span<const LogValue> values);
  // Returns whether a line at `rate` may be written; *hint is the limiter's.
  bool Allowed(double rate, const std::string** hint) const;
  [[noreturn]] static void Unreachable();

  std::string name_;
  std::atomic<std::shared_ptr<const LogHandle>> zsl_;
  std::vector<std::shared_ptr<TokenBucket>> rlimits_;
  std::vector<std::string> hints_;
};

// Changes a new Logger before it gets its output (see SLogger).
using LoggerOption = std::function<void(Logger*)>;

// Attaches a limiter: the RL variants called with `rate` write at most `rate`
// lines per second (bursts of `burst`), each prefixed by `hint`.
LoggerOption WithRateLimit(double rate, double burst, std::string hint);

// The Logger `name` over the root (or, before InitRoot, the start-up logger).
// Throws LoggerPanic "should not been here: root logger not set" when neither
// exists (after a failed InitRoot replaced the start-up logger).
std::shared_ptr<Logger> SLogger(std::string_view name);
std::shared_ptr<Logger> SLogger(std::string_view name, const std::vector<LoggerOption>& opts);
// As SLogger without options; throws LoggerPanic "should not been here".
std::shared_ptr<Logger> DefaultSLogger(std::string_view name);

}  // namespace qv::base
