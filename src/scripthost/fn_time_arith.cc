// adjust_timezone, duration_precision and parse_duration: integer times moved
// and rescaled, duration texts read.

#include <algorithm>
#include <cstdint>
#include <string>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "gotext/go_duration.h"
#include "base/logger.h"
#include "base/strview.h"
#include "scripthost/builtin.h"
#include "scripthost/fn_time.h"
#include "scripthost/fn_time_builtins.h"
#include "scripthost/helpers.h"

namespace qv::scripthost::timefn {
namespace {

using script::CallExpr;
using script::DType;
using script::Node;
using script::NodeType;
using script::Task;

constexpr int64_t kHour = 3600LL * 1000000000LL;
constexpr int64_t kMinute = 60LL * 1000000000LL;

// Adds as unsigned numbers because signed overflow is undefined. A sum outside int64 wraps around
// instead.
int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// The second argument is not looked at here: anything but a number literal is accepted and makes
// ToleranceMinutes fall back to 2.
ErrPtr AdjustTimezoneChecking(Task& task, CallExpr& call) {
  if (call.Param.empty() || call.Param.size() > 2) {
    return ErrAtName(task, call, absl::StrFormat("func %s expected 1 or 2 args", call.Name));
  }
  if (auto key = getKeyName(call.Param[0]); !key.ok()) {
    return ErrAt(task, call.Param[0], base::ToStd(key.status().message()));
  }
  return nullptr;
}

// The tolerance in minutes: a literal second argument clamped to 0-15, else 2.
int64_t ToleranceMinutes(const CallExpr& call) {
  int64_t minutes = 2;
  if (call.Param.size() == 2 && call.Param[1] != nullptr) {
    const Node* n = call.Param[1];
    if (n->Type() == NodeType::kIntLiteral) {
      minutes = n->AsIntegerLiteral().Val;
    } else if (n->Type() == NodeType::kFloatLiteral) {
      // Limited before the cast, because converting a double outside the int64 range is undefined.
      // The limits lie one beyond 0 and 15, so the last clamp still decides: 1e300 becomes 16 and
      // then 15. A fraction is dropped, so 2.9 means 2.
      minutes = static_cast<int64_t>(std::clamp(n->AsFloatLiteral().Val, -1.0, 16.0));
    }
  }
  return std::clamp<int64_t>(minutes, 0, 15);
}

ErrPtr AdjustTimezone(Task& task, const CallExpr& call) {
  auto key = getKeyName(call.Param[0]);
  if (!key.ok()) return ErrAt(task, call.Param[0], base::ToStd(key.status().message()));
  const int64_t tolerance = ToleranceMinutes(call) * kMinute;
  auto value = task.GetKey(*key);
  // An absent key is logged and skipped, whereas a value that is not an integer is a run error.
  if (!value.ok()) {
    FuncsLog()->Debugf("%s", value.status().message());
    return nullptr;
  }
  if (value->DType != DType::kInt) {
    return ErrAt(task, call.Param[0],
                 absl::StrCat("param value expect int64, got `",
                              base::ToAbsl(script::String(value->DType)), "`"));
  }
  const int64_t t = std::get<int64_t>(value->Value);
  const int64_t now = absl::ToUnixNanos(Now());
  // t's minutes, seconds and sub-seconds put into the current hour, then moved
  // by an hour to land in (now - 1h + tolerance, now + tolerance].
  int64_t candidate = WrapAdd(t % kHour, now / kHour * kHour);
  // With a tolerance of 2 minutes and now at 10:01, a time at minute 59 gives the candidate 10:59.
  // That is 58 minutes ahead, so it moves back to 09:59. With now at 10:59, a time at minute 0
  // gives 10:00, 59 minutes behind and past the limit of 58, so it moves on to 11:00.
  const int64_t d = WrapAdd(candidate, -now);
  // One step is enough for times from the epoch on: the candidate and now then lie in the same
  // hour, so d is less than an hour either way.
  if (d > tolerance) {
    candidate = WrapAdd(candidate, -kHour);
  } else if (d <= tolerance - kHour) {
    candidate = WrapAdd(candidate, kHour);
  }
  addKey2PtWithVal(task.InData(), *key, candidate, DType::kInt, 0);
  return nullptr;
}

// The decimal digits of a precision text in any case.
absl::StatusOr<int> precision(std::string_view text) {
  const std::string lower = absl::AsciiStrToLower(base::ToAbsl(text));
  if (lower == "s") return 0;
  if (lower == "ms") return 3;
  if (lower == "us") return 6;
  if (lower == "ns") return 9;
  return absl::InvalidArgumentError(absl::StrCat("unknow precision: ", base::ToAbsl(text)));
}

// Accepts every call. The arguments are examined on each run in DurationPrecision, so a wrong
// count or unit appears as a run error or log line and not when the script is checked.
ErrPtr DurationPrecisionChecking(Task&, CallExpr&) { return nullptr; }

ErrPtr DurationPrecision(Task& task, const CallExpr& call) {
  // Has to come before Param is indexed, since the check function lets any number of arguments
  // through.
  if (call.Param.size() != 3) {
    return ErrAtName(task, call, absl::StrFormat("func `%s' expected 3 args", call.Name));
  }
  auto key = getKeyName(call.Param[0]);
  if (!key.ok()) return ErrAt(task, call.Param[0], base::ToStd(key.status().message()));
  auto value = task.GetKey(*key);
  // Here an absent key is a run error, unlike in adjust_timezone and parse_duration, which log it
  // and go on.
  if (!value.ok()) return ErrAt(task, call.Param[0], base::ToStd(value.status().message()));
  if (value->DType != DType::kInt) return ErrAt(task, call.Param[0], "param value type expect int");
  int digits[2];
  static constexpr std::string_view kParamNames[] = {"old_precision", "new_precision"};
  // Both units are read before the value is touched, so an unknown unit logs a line and leaves the
  // key as it was. A unit has to be written as a string literal; a variable holding "ms" is
  // refused.
  for (int i = 0; i < 2; ++i) {
    const Node* n = call.Param[1 + i];
    if (n == nullptr || n->Type() != NodeType::kStringLiteral) {
      return ErrAt(
          task, n,
          absl::StrCat(
              "param ", base::ToAbsl(kParamNames[i]), " expect StringLiteral, got ",
              base::ToAbsl(script::String(n == nullptr ? NodeType::kInvalid : n->Type()))));
    }
    auto p = precision(n->AsStringLiteral().Val);
    if (!p.ok()) {
      FuncsLog()->Debugf("%s", p.status().message());
      return nullptr;
    }
    digits[i] = *p;
  }
  int64_t v = std::get<int64_t>(value->Value);
  // Each round moves one decimal digit and brings diff one step nearer to 0. From "ms" to "ns"
  // diff is 9 - 3 = 6, so 5 is multiplied by ten six times and becomes 5000000. From "ns" to "ms"
  // it is -6, and 1999999 becomes 1, as division drops the remainder. The product is formed
  // unsigned so that an overflow wraps instead of being undefined.
  for (int diff = digits[1] - digits[0]; diff != 0; diff += diff > 0 ? -1 : 1) {
    v = diff > 0 ? static_cast<int64_t>(static_cast<uint64_t>(v) * 10u) : v / 10;
  }
  addKey2PtWithVal(task.InData(), *key, v, DType::kInt, 0);
  return nullptr;
}

ErrPtr ParseDurationChecking(Task& task, CallExpr& call) {
  if (call.Param.size() != 1) {
    return ErrAtName(task, call, absl::StrFormat("func %s expects 1 arg", call.Name));
  }
  if (auto key = getKeyName(call.Param[0]); !key.ok()) {
    return ErrAt(task, call.Param[0], base::ToStd(key.status().message()));
  }
  return nullptr;
}

// An absent key, a value that is no string and a text that cannot be read each log a line and
// leave the key unchanged. The one run error is an argument that names no key.
ErrPtr ParseDuration(Task& task, const CallExpr& call) {
  auto key = getKeyName(call.Param[0]);
  if (!key.ok()) return ErrAt(task, call.Param[0], base::ToStd(key.status().message()));
  auto value = task.GetKey(*key);
  if (!value.ok()) {
    FuncsLog()->Debugf("%s", value.status().message());
    return nullptr;
  }
  // Points into value, which must therefore outlive every use of text below.
  const auto* text = std::get_if<std::string>(&value->Value);
  if (value->DType != DType::kStr || text == nullptr) {
    FuncsLog()->Debugf("parse duration: key `%s' holds no str", *key);
    return nullptr;
  }
  FuncsLog()->Debugf("parse duration %s", *text);
  auto d = gotext::ParseDuration(*text);
  if (!d.ok()) {
    FuncsLog()->Debugf("%s", d.status().message());
    return nullptr;
  }
  // Overwrites the text under the same key, which changes its type from string to integer:
  // "1h15m30.5s" becomes 4530500000000.
  addKey2PtWithVal(task.InData(), *key, absl::ToInt64Nanoseconds(*d), DType::kInt, 0);
  return nullptr;
}

}  // namespace

Builtin AdjustTimezoneBuiltin() {
  Builtin b;
  b.name = "adjust_timezone";
  b.check = AdjustTimezoneChecking;
  b.call = AdjustTimezone;
  b.categories = {"Time"};
  b.en = {"fn adjust_timezone(key: int, minute: int = 2)",
          "Moves a Unix nanosecond time by whole hours so that it lies within the last hour "
          "before now plus the tolerance: repairs times read in the wrong zone.",
          "- `key`: the key holding the time\n- `minute`: the tolerance in minutes, 0 to 15",
          "default_time(time)\nadjust_timezone(time)"};
  // Must follow the assignment of b.en, because it copies the prototype and the example from
  // there. The other two builders below depend on the same order.
  b.zh = {
      b.en.prototype,
      "将 Unix "
      "纳秒时间按整小时移动，使其落在当前时间之前一小时加容差的范围内：修正按错误时区解析的时间。",
      "- `key`: 保存时间的 key\n- `minute`: 容差分钟数，0 到 15", b.en.example};
  return b;
}

Builtin DurationPrecisionBuiltin() {
  Builtin b;
  b.name = "duration_precision";
  b.check = DurationPrecisionChecking;
  b.call = DurationPrecision;
  b.categories = {"Time"};
  b.en = {"fn duration_precision(key, old_precision: str, new_precision: str)",
          "Rescales an integer between \"s\", \"ms\", \"us\" and \"ns\".",
          "- `key`: the key holding the integer\n- `old_precision`, `new_precision`: its unit "
          "now and the unit wanted",
          "duration_precision(cost, \"ms\", \"ns\")"};
  b.zh = {b.en.prototype, "在 \"s\"、\"ms\"、\"us\"、\"ns\" 之间换算整数。",
          "- `key`: 保存整数的 key\n- `old_precision`、`new_precision`: 现在的单位和想要的单位",
          b.en.example};
  return b;
}

Builtin ParseDurationBuiltin() {
  Builtin b;
  b.name = "parse_duration";
  b.check = ParseDurationChecking;
  b.call = ParseDuration;
  b.categories = {"Time"};
  b.en = {"fn parse_duration(key: str)",
          "Reads a duration text such as \"1h15m30.5s\" or \"-3.5s\" (units ns, us, µs, ms, s, "
          "m, h) and writes its nanoseconds.",
          "- `key`: the key holding the text", "parse_duration(cost)"};
  b.zh = {
      b.en.prototype,
      "读取 \"1h15m30.5s\"、\"-3.5s\" 这样的时长文本（单位 ns、us、µs、ms、s、m、h），写为纳秒。",
      "- `key`: 保存文本的 key", b.en.example};
  return b;
}

}  // namespace qv::scripthost::timefn
