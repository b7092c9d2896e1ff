/*
 * Turns each log call into message text and hands it to the LogHandle the Logger holds. The
 * printf, print and with-fields families run through F, P and W, which take one snapshot of the
 * handle, test the level, write, and let Finish throw or exit for panic and fatal. RLF and RLP
 * also ask Allowed before they build any text. The handle is swapped atomically, while the limiter
 * lists are plain vectors.
 */
#include "base/logger.h"

#include "base/go_float.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "absl/strings/str_cat.h"
#include "base/log_core.h"
#include "base/strview.h"
#include "base/token_bucket.h"

namespace qv::base {
namespace {

// print-style join: a space between two operands when neither is a string.
std::string JoinValues(absl::Span<const LogValue> values, std::string_view prefix = {}) {
  std::string out(prefix);
  // A prefix counts as a string operand, so no space follows it. With no prefix, "x=", 1, 2 gives
  // "x=1 2": the string suppresses the first space, the two numbers get one.
  bool prev_string = !prefix.empty();
  for (size_t i = 0; i < values.size(); ++i) {
    bool is_string = values[i].kind() == LogValue::Kind::kString;
    if (i > 0 || !prefix.empty()) {
      if (!is_string && !prev_string) out.push_back(' ');
    }
    values[i].AppendTo(&out);
    prev_string = is_string;
  }
  return out;
}

std::string FormatMessage(std::string_view format, absl::Span<const absl::FormatArg> args) {
  std::string out;
  if (!absl::FormatUntyped(&out, absl::UntypedFormatSpec(ToAbsl(format)), args)) {
    // Assignment drops anything written before the mismatch.
    out = absl::StrCat(ToAbsl(format), "%!(BADFORMAT)");
  }
  return out;
}

bool FloatEquals(double a, double b) { return std::fabs(a - b) < 1e-9; }

// Panic and fatal lines end the call whatever the level lets through.
void Finish(LogLevel level, const std::shared_ptr<const LogHandle>& h, const std::string& msg) {
  if (level == LogLevel::kPanic) throw LoggerPanic(msg);
  if (level == LogLevel::kFatal) {
    // std::_Exit runs no destructors, so the handle is synced first; h is null when none was set.
    if (h) h->Sync();
    std::_Exit(1);
  }
}

bool Terminal(LogLevel level) { return level >= LogLevel::kPanic; }

}  // namespace

void LogValue::AppendInt(std::string* out, int64_t v) { absl::StrAppend(out, v); }
void LogValue::AppendUint(std::string* out, uint64_t v) { absl::StrAppend(out, v); }

// Go's %v of a float, as print-style values are written.
void LogValue::AppendFloat(std::string* out, double v) { base::AppendFloat(out, v, 'g', -1); }

void LogValue::AppendStatus(std::string* out, const absl::Status& v) {
  out->append(v.ok() ? std::string_view("OK") : ToStd(v.message()));
}

void LogValue::AppendPointer(std::string* out, const volatile void* v) {
  absl::StrAppend(out, "0x", absl::Hex(reinterpret_cast<uintptr_t>(v)));
}

Logger::Logger(std::string name) : name_(std::move(name)) {}

// With no handle the level is kFatal, so Enabled answers false for everything below fatal.
int Logger::Level() const {
  auto h = zsl_.load();
  return static_cast<int>(h ? h->Level() : LogLevel::kFatal);
}

std::shared_ptr<const LogHandle> Logger::Sugar() const { return zsl_.load(); }

void Logger::SetSugar(std::shared_ptr<const LogHandle> handle) { zsl_.store(std::move(handle)); }

void Logger::AddRateLimit(double rate, double burst, std::string hint) {
  // rlimits_ and hints_ are parallel: Allowed uses one index for both.
  rlimits_.push_back(std::make_shared<TokenBucket>(rate, burst));
  hints_.push_back(std::move(hint));
}

LoggerOption WithRateLimit(double rate, double burst, std::string hint) {
  // Captured by copy; each Logger the option is applied to gets a bucket of its own.
  return [=](Logger* l) { l->AddRateLimit(rate, burst, hint); };
}

void Logger::F(LogLevel level, const FormatAt& fmt, absl::Span<const absl::FormatArg> args) {
  auto h = zsl_.load();
  bool enabled = h && h->Enabled(level);
  // A disabled panic or fatal line still goes on: Finish must throw with its text or end the
  // process.
  if (!enabled && !Terminal(level)) return;
  std::string msg = FormatMessage(fmt.text, args);
  if (enabled) h->Write(level, fmt.location, msg);
  Finish(level, h, msg);
}

void Logger::P(LogLevel level, const std::source_location& loc, absl::Span<const LogValue> values) {
  auto h = zsl_.load();
  bool enabled = h && h->Enabled(level);
  if (!enabled && !Terminal(level)) return;
  std::string msg = JoinValues(values);
  if (enabled) h->Write(level, loc, msg);
  Finish(level, h, msg);
}

void Logger::W(LogLevel level, const FormatAt& msg, absl::Span<const LogValue> kvs) {
  auto h = zsl_.load();
  bool enabled = h && h->Enabled(level);
  if (enabled) h->Write(level, msg.location, msg.text, kvs);
  // A panic carries msg alone, without the fields.
  Finish(level, h, std::string(msg.text));
}

bool Logger::Allowed(double rate, const std::string** hint) const {
  *hint = nullptr;
  for (size_t i = 0; i < rlimits_.size(); ++i) {
    // The first limiter within 1e-9 decides, so a second one for the same rate is not asked. A
    // computed 0.1 + 0.2 still finds the limiter for 0.3.
    if (FloatEquals(rlimits_[i]->Rate(), rate)) {
      *hint = &hints_[i];
      return rlimits_[i]->Allow();
    }
  }
  return true;
}

void Logger::RLF(double rate, LogLevel level, const FormatAt& fmt,
                 absl::Span<const absl::FormatArg> args) {
  auto h = zsl_.load();
  // The level is tested before Allowed, so a line that is disabled takes no token.
  if (!h || !h->Enabled(level)) return;
  const std::string* hint;
  if (!Allowed(rate, &hint)) return;
  std::string format = hint ? absl::StrCat(*hint, ToAbsl(fmt.text)) : std::string(fmt.text);
  h->Write(level, fmt.location, FormatMessage(format, args));
}

void Logger::RLP(double rate, LogLevel level, const std::source_location& loc,
                 absl::Span<const LogValue> values) {
  auto h = zsl_.load();
  if (!h || !h->Enabled(level)) return;
  const std::string* hint;
  if (!Allowed(rate, &hint)) return;
  h->Write(level, loc, JoinValues(values, hint ? std::string_view(*hint) : std::string_view()));
}

void Logger::Unreachable() { std::abort(); }

}  // namespace qv::base
