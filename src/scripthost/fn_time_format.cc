// datetime and timestamp: a Unix time shown as text, and the current time.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "absl/strings/str_cat.h"
#include "gotext/go_literal_number.h"
#include "gotime/go_time_layout.h"
#include "base/logger.h"
#include "gotime/strftime.h"
#include "base/strview.h"
#include "gotime/time_zone.h"
#include "base/saturate.h"
#include "scripthost/builtin.h"
#include "scripthost/fn_time.h"
#include "scripthost/fn_time_builtins.h"
#include "scripthost/fn_time_tables.h"
#include "scripthost/helpers.h"

namespace qv::scripthost::timefn {
namespace {

using script::CallExpr;
using script::DType;
using script::Node;
using script::NodeType;
using script::Task;

// Backs the script calls datetime and timestamp. Each pairs a checking function, which binds the
// arguments, with a run function that relies on that binding, and the makers at the end join the
// two in a Builtin. datetime reads a key's value loosely as an integer, scales it to nanoseconds
// and writes it back to the same key as text in a zone. timestamp touches no key: it reads Now()
// and returns an integer through the registers. The enumerators index call.Param, so their order
// must match the name list in DateTimeChecking.
enum DateTimeArg { kArgKey, kArgPrecision, kArgFmt, kArgTz };

// A text without a trailing point and zeros ("1610960605000.0" -> "...000").
std::string_view TrimZeroDecimal(std::string_view s) {
  // A point is cut only after at least one zero: "5.00" becomes "5", while "1." and "1.50" stay
  // whole and then fail to read as integers.
  bool zero = false;
  for (size_t i = s.size(); i > 0; --i) {
    const char c = s[i - 1];
    if (c == '.') return zero ? s.substr(0, i - 1) : s;
    if (c != '0') return s;
    zero = true;
  }
  // Reached for an empty text or one of zeros alone, which has no point to cut at.
  return s;
}

// The loose integer reading of a value; 0 for what does not read.
int64_t LooseInt(const script::Elem& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  // Drops the fraction towards zero, so -1.9 gives -1.
  if (const auto* f = std::get_if<double>(&v)) return base::SaturatingTruncToInt64(*f);
  if (const auto* s = std::get_if<std::string>(&v)) {
    // Read as an integer literal, so the base prefix counts: "0x10" is 16 and "010" is 8.
    auto n = gotext::ParseIntLiteral(TrimZeroDecimal(*s));
    return n.ok() ? *n : 0;
  }
  return 0;
}

// A null node fails too, and the message then names kInvalid instead of reading the node's type.
ErrPtr NeedLiteral(Task& task, const Node* n, std::string_view param) {
  if (n != nullptr && n->Type() == NodeType::kStringLiteral) return nullptr;
  return ErrAt(
      task, n,
      absl::StrCat("param `", base::ToAbsl(param), "` expect StringLiteral, got ",
                   base::ToAbsl(script::String(n == nullptr ? NodeType::kInvalid : n->Type()))));
}

ErrPtr DateTimeChecking(Task& task, CallExpr& call) {
  // Binding has to come first: the checks below and DateTime itself find the arguments by
  // position, also when the script names them, as in tz='Local'.
  if (absl::Status st = normalizeFuncArgsDeprecated(call, {"key", "precision", "fmt", "tz"}, 3);
      !st.ok()) {
    return ErrAtName(task, call, base::ToStd(st.message()));
  }
  if (auto key = getKeyName(call.Param[kArgKey]); !key.ok()) {
    return ErrAt(task, call.Param[kArgKey], base::ToStd(key.status().message()));
  }
  // DateTime calls AsStringLiteral() on both nodes without testing them, so a variable or a
  // missing argument has to be refused here.
  if (ErrPtr e = NeedLiteral(task, call.Param[kArgPrecision], "precision")) return e;
  if (ErrPtr e = NeedLiteral(task, call.Param[kArgFmt], "fmt")) return e;
  // The zone is optional: null passes, and DateTime tests for it again.
  if (call.Param[kArgTz] != nullptr) return NeedLiteral(task, call.Param[kArgTz], "tz");
  return nullptr;
}

ErrPtr DateTime(Task& task, const CallExpr& call) {
  auto key = getKeyName(call.Param[kArgKey]);
  if (!key.ok()) return ErrAt(task, call.Param[kArgKey], base::ToStd(key.status().message()));
  auto value = task.GetKey(*key);
  // A missing key is no error: the call logs it and leaves the point as it was.
  if (!value.ok()) {
    FuncsLog()->Debugf("key `%s' not exist, ignored", *key);
    return nullptr;
  }
  int64_t n = LooseInt(value->Value);
  const std::string& precision = call.Param[kArgPrecision]->AsStringLiteral().Val;
  // Scaling wraps like the int64 products it is.
  uint64_t scale = 1;
  // Any other text keeps the scale at 1, so "ns" needs no branch of its own. With "ms",
  // 1610960605000 becomes 1610960605000000000.
  if (precision == "s") {
    scale = 1000000000;
  } else if (precision == "ms") {
    scale = 1000000;
  } else if (precision == "us") {
    scale = 1000;
  }
  // Multiplied as unsigned because signed overflow is undefined in C++. The low 64 bits are the
  // same, also for negative input: -1 with "s" gives -1000000000.
  n = static_cast<int64_t>(static_cast<uint64_t>(n) * scale);

  absl::TimeZone zone = gotime::LocalZone();
  // An absent zone and an empty one both keep the local zone.
  if (const Node* tz = call.Param[kArgTz]; tz != nullptr && !tz->AsStringLiteral().Val.empty()) {
    auto z = gotime::LoadZone(tz->AsStringLiteral().Val);
    if (!z.ok()) return ErrAt(task, tz, base::ToStd(z.status().message()));
    zone = *z;
  }
  const absl::Time t = absl::FromUnixNanos(n);
  const std::string& fmt = call.Param[kArgFmt]->AsStringLiteral().Val;
  std::string text;
  // A text that names no layout is taken as a strftime pattern, so a mistyped name without any %
  // comes out unchanged instead of failing.
  if (!NamedLayout(fmt).empty()) {
    auto named = DateFormatHandle(t, zone, fmt);
    if (!named.ok()) return ErrAt(task, call.Param[kArgFmt], base::ToStd(named.status().message()));
    text = std::move(*named);
  } else {
    text.reserve(64);
    gotime::AppendStrftime(&text, t, zone, fmt);
  }
  addKey2PtWithVal(task.InData(), *key, std::move(text), DType::kStr, 0);
  return nullptr;
}

ErrPtr TimestampChecking(Task& task, CallExpr& call) {
  // Only the binding is checked; the type of the precision is settled when the script runs.
  if (absl::Status st = normalizeFuncArgsDeprecated(call, {"precision"}, 0); !st.ok()) {
    return ErrAtName(task, call, base::ToStd(st.message()));
  }
  return nullptr;
}

ErrPtr Timestamp(Task& task, const CallExpr& call) {
  std::string precision;
  if (!call.Param.empty() && call.Param[0] != nullptr) {
    script::Value v;
    if (ErrPtr e = script::RunStmt(task, call.Param[0], &v)) return e;
    // The precision may be any expression here, not just a literal. A value that is not a str
    // leaves the text empty, which selects nanoseconds below.
    if (v.type == DType::kStr) precision = std::get<std::string>(v.v);
  }
  const absl::Time now = Now();
  int64_t value;
  if (precision == "s") {
    value = absl::ToUnixSeconds(now);
  } else if (precision == "ms") {
    value = absl::ToUnixMillis(now);
  } else if (precision == "us") {
    value = absl::ToUnixMicros(now);
  } else {
    value = absl::ToUnixNanos(now);
  }
  // Handed back through the registers, not written to the point, so the call can stand inside an
  // expression such as put(ms, timestamp('ms')).
  task.Regs.ReturnAppend(value, DType::kInt);
  return nullptr;
}

}  // namespace

Builtin DateTimeBuiltin() {
  Builtin b;
  b.name = "datetime";
  b.check = DateTimeChecking;
  b.call = DateTime;
  b.categories = {"Time"};
  b.en = {"fn datetime(key, precision: str, fmt: str, tz: str = \"\")",
          "Writes the key's Unix time as text: by a named layout (\"RFC3339\", \"Kitchen\", ...) "
          "or a strftime pattern (\"%Y-%m-%d %H:%M:%S\"), in the given zone or the local one.",
          "- `key`: the key holding the time\n- `precision`: its unit: \"s\", \"ms\", \"us\" or "
          "\"ns\"\n- `fmt`: a layout name or a strftime pattern\n- `tz`: a zone name",
          "datetime(ts, \"ms\", \"%Y-%m-%d %H:%M:%S\", \"Asia/Tokyo\")"};
  // Reuses the prototype and example of b.en, so b.en has to be filled first.
  b.zh = {b.en.prototype,
          "将 key 中的 Unix 时间写为文本：按命名格式（\"RFC3339\"、\"Kitchen\" 等）或 strftime 模式"
          "（\"%Y-%m-%d %H:%M:%S\"），使用给定时区或本地时区。",
          "- `key`: 保存时间的 key\n- `precision`: 单位：\"s\"、\"ms\"、\"us\" 或 \"ns\"\n- `fmt`: "
          "格式名或 strftime 模式\n- `tz`: 时区名",
          b.en.example};
  return b;
}

Builtin TimestampBuiltin() {
  Builtin b;
  b.name = "timestamp";
  b.check = TimestampChecking;
  b.call = Timestamp;
  b.categories = {"Time"};
  b.en = {"fn timestamp(precision: str = \"ns\") -> int",
          "The current Unix time in seconds (\"s\"), milliseconds (\"ms\"), microseconds (\"us\") "
          "or nanoseconds (anything else).",
          "- `precision`: the unit", "ts = timestamp(\"ms\")"};
  b.zh = {b.en.prototype,
          "当前 Unix 时间，单位为秒（\"s\"）、毫秒（\"ms\"）、微秒（\"us\"）或纳秒（其他）。",
          "- `precision`: 单位", b.en.example};
  return b;
}

}  // namespace qv::scripthost::timefn
