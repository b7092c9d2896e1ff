// default_time, default_time_with_fmt and parse_date: dates read from text
// into Unix nanoseconds under a key.

#include <cstdint>
#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/civil_time.h"
#include "gotime/date_parse.h"
#include "gotext/go_strconv.h"
#include "gotime/go_time_layout.h"
#include "base/logger.h"
#include "base/strview.h"
#include "gotime/time_zone.h"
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

// Turns date texts, or separate date parts, into Unix nanoseconds stored under a script key. The
// check functions refuse malformed calls so that the run functions can read literals without
// testing nodes again. default_time goes through TimestampHandle, which tries the log layouts
// first and a general date parser second. default_time_with_fmt applies one given layout, and
// parse_date assembles a civil time, filling gaps from the local clock. Bad input ends differently
// in each: the point's time as a substitute, an unchanged key, or a script error.
bool IsStringLiteral(const Node* n) {
  return n != nullptr && n->Type() == NodeType::kStringLiteral;
}

// A null node reads as kInvalid, so a message can be built for a missing argument as well.
std::string KindName(const Node* n) {
  return std::string(script::String(n == nullptr ? NodeType::kInvalid : n->Type()));
}

// Needs a non-null string literal, which the checks establish before the run functions call it.
// The reference points into the node, so views made from it must not outlive the syntax tree.
const std::string& LiteralText(const Node* n) { return n->AsStringLiteral().Val; }

// The zone of default_time's zone text: offsets through the offset table,
// names straight from the database.
absl::StatusOr<absl::TimeZone> OffsetOrNamedZone(std::string_view zone_text) {
  // Also guards the zone_text[0] below, which needs at least one character.
  if (zone_text.empty()) return gotime::LocalZone();
  std::string_view name = zone_text;
  if (zone_text[0] == '+' || zone_text[0] == '-') {
    name = OffsetZoneName(zone_text);
    // A signed text without a row in the table is an error at once; it is not tried as a database
    // name.
    if (name.empty()) {
      return absl::InvalidArgumentError(
          absl::StrCat("fail to parse timezone ", base::ToAbsl(zone_text)));
    }
  }
  return gotime::LoadZone(name);
}

// Longer texts are no log date of the table (their longest is 31 bytes).
constexpr size_t kMaxLogDate = 256;

// The first log date layout that reads the whole text.
absl::StatusOr<int64_t> parseDatePattern(std::string_view text, absl::TimeZone zone) {
  // Reported as no match, so TimestampHandle still hands the long text to the general parser.
  if (text.size() > kMaxLogDate) return absl::NotFoundError("no match");
  std::string with_year;
  for (const LogDateLayout& row : LogDateLayouts()) {
    std::string_view candidate = text;
    if (row.defaultYear) {
      // Built at most once per call, at the first row that needs it. Empty can serve as "not built
      // yet" because the finished text has at least the space and the year.
      if (with_year.empty()) {
        // The year goes at the end, so a layout marked defaultYear has to read it last. It is the
        // year in the local zone, not in the zone passed in.
        with_year = absl::StrCat(base::ToAbsl(text), " ", gotime::LocalZone().At(Now()).cs.year());
      }
      candidate = with_year;
    }
    if (auto t = gotime::TryParseTimeLayout(row.layout, candidate, zone)) {
      return absl::ToUnixNanos(*t);
    }
  }
  return absl::NotFoundError("no match");
}

// Keeps the script going after a date that does not read: the reason goes to pl_msg and the key's
// text gives way to the point's time, so the key holds an int either way.
void usePointTime(const Task& task, std::string_view key, const absl::Status& error) {
  addKey2PtWithVal(task.InData(), "pl_msg", absl::StrCat("time convert failed: ", error.message()),
                   DType::kStr, 0);
  addKey2PtWithVal(task.InData(), key, pointTime(task.InData()), DType::kInt, 0);
}

ErrPtr DefaultTimeChecking(Task& task, CallExpr& call) {
  // Has to come before the first use of call.Param[0].
  if (call.Param.empty()) {
    return ErrAtName(task, call, absl::StrFormat("func %s Expect at least one arg", call.Name));
  }
  if (auto key = getKeyName(call.Param[0]); !key.ok()) {
    return ErrAt(task, call.Param[0], base::ToStd(key.status().message()));
  }
  // DefaultTime passes this argument to LiteralText, which does not test the node, so a variable
  // is refused here.
  if (call.Param.size() > 1 && !IsStringLiteral(call.Param[1])) {
    return ErrAt(task, call.Param[1],
                 "param key expect StringLiteral, got " + KindName(call.Param[1]));
  }
  return nullptr;
}

ErrPtr DefaultTime(Task& task, const CallExpr& call) {
  auto key = getKeyName(call.Param[0]);
  if (!key.ok()) return ErrAt(task, call.Param[0], base::ToStd(key.status().message()));
  auto text = task.GetKeyConv2Str(*key);
  if (!text.ok()) {
    // With no text to read, the point is left alone: neither pl_msg nor the key is written.
    FuncsLog()->Debugf("key `%s' not exist, ignored", *key);
    return nullptr;
  }
  // Empty when the script gives no zone, which OffsetOrNamedZone takes as the local zone.
  const std::string_view zone_text =
      call.Param.size() > 1 ? std::string_view(LiteralText(call.Param[1])) : std::string_view();
  auto ns = TimestampHandle(*text, zone_text);
  if (ns.ok()) {
    addKey2PtWithVal(task.InData(), *key, *ns, DType::kInt, 0);
  } else {
    // The failure ends in the point's fields, not in a script error, so the call still returns
    // null.
    usePointTime(task, *key, ns.status());
  }
  return nullptr;
}

ErrPtr DefaultTimeWithFmtChecking(Task& task, CallExpr& call) {
  if (call.Param.size() < 2) {
    return ErrAtName(task, call, absl::StrFormat("func %s expected more than 2 args", call.Name));
  }
  const Node* key = call.Param[0];
  // Null is tested first because the other two conditions read the node's type.
  if (key == nullptr ||
      (key->Type() != NodeType::kIdentifier && key->Type() != NodeType::kAttrExpr)) {
    return ErrAt(task, key, "param key expect AttrExpr or Identifier, got " + KindName(key));
  }
  // Covers the layout at index 1 and, if given, the zone at index 2, the two arguments that
  // DefaultTimeWithFmt reads as literals.
  for (size_t i = 1; i < call.Param.size() && i < 3; ++i) {
    if (!IsStringLiteral(call.Param[i])) {
      return ErrAt(task, call.Param[i],
                   "param key expect StringLiteral, got " + KindName(call.Param[i]));
    }
  }
  return nullptr;
}

ErrPtr DefaultTimeWithFmt(Task& task, const CallExpr& call) {
  auto key = getKeyName(call.Param[0]);
  if (!key.ok()) return ErrAt(task, call.Param[0], base::ToStd(key.status().message()));
  const std::string& layout = LiteralText(call.Param[1]);
  const std::string_view zone_text =
      call.Param.size() > 2 ? std::string_view(LiteralText(call.Param[2])) : std::string_view();
  auto text = task.GetKeyConv2Str(*key);
  if (!text.ok()) {
    FuncsLog()->Debugf("key `%s' not exist, ignored", *key);
    return nullptr;
  }
  // The zone text is a database name only: the offset table is not read here.
  auto zone = zone_text.empty() ? absl::StatusOr<absl::TimeZone>(gotime::LocalZone())
                                : gotime::LoadZone(zone_text);
  // Parsing runs only if the zone loaded. Otherwise the zone's status is carried into t, so the
  // single test below handles both failures.
  auto t = zone.ok() ? gotime::ParseTimeLayout(layout, *text, *zone)
                     : absl::StatusOr<absl::Time>(zone.status());
  if (!t.ok()) {
    // Unlike in default_time, a failure is only logged: the key keeps its text and no pl_msg is
    // written.
    FuncsLog()->Debugf("time string: %s, time format: %s, timezone: %s, error msg: %s", *text,
                       layout, zone_text, t.status().message());
    return nullptr;
  }
  addKey2PtWithVal(task.InData(), *key, absl::ToUnixNanos(*t), DType::kInt, 0);
  return nullptr;
}

// parse_date's parts, named as the binder names them.
const std::vector<std::string>& ParseDateNames() {
  // The order must match enum Part, since the binder places arguments by their position in this
  // list. A new part has to go into both at the same place. "MM" is the month and "mm" the minute,
  // so case matters.
  static const std::vector<std::string> names = {"key", "yy", "MM", "dd", "hh",  "mm",
                                                 "ss",  "ms", "us", "ns", "zone"};
  return names;
}
// Indexes call.Param once ParseDateChecking has bound it: kPartMonth is 2 because "MM" is the
// third name.
enum Part {
  kPartKey,
  kPartYear,
  kPartMonth,
  kPartDay,
  kPartHour,
  kPartMinute,
  kPartSecond,
  kPartMilli,
  kPartMicro,
  kPartNano,
  kPartZone,
};

// Only binds the arguments. The parts may be expressions, so their values, ranges and zone are
// looked at in ParseDate when the script runs.
ErrPtr ParseDateChecking(Task& task, CallExpr& call) {
  if (absl::Status st = normalizeFuncArgsDeprecated(call, ParseDateNames(), 1); !st.ok()) {
    return ErrAtName(task, call, base::ToStd(st.message()));
  }
  return nullptr;
}

// The text of a part: a str value, else "" (also for an evaluation error).
std::string getArgStr(Task& task, const Node* node) {
  if (node == nullptr) return {};
  script::Value v;
  // The type test protects the std::get below, which throws on another alternative. It also means
  // that an integer argument such as 2021 without quotes counts as absent.
  if (script::RunStmt(task, node, &v) != nullptr || v.type != DType::kStr) return {};
  return std::get<std::string>(v.v);
}

std::optional<int64_t> getArgStrConv2Int(Task& task, const Node* node) {
  const std::string text = getArgStr(task, node);
  if (text.empty()) return std::nullopt;
  auto v = gotext::ParseInt(text);
  // Text that is no integer is treated like a missing part, so the caller's fallback applies
  // instead of an error.
  if (!v.ok()) return std::nullopt;
  return *v;
}

// Two digits per byte: the text "13" comes out as "3133".
std::string HexBytes(std::string_view s) {
  std::string out;
  for (unsigned char c : s) absl::StrAppend(&out, absl::Hex(c, absl::kZeroPad2));
  return out;
}

// The zone of parse_date: a database name, else a row of the offset table.
absl::StatusOr<absl::TimeZone> tz(std::string_view text) {
  // Tries the database before the table, where OffsetOrNamedZone decides by the leading sign. "+8"
  // is no database name, so it falls through to the table, whose row is then loaded as a name.
  if (auto zone = gotime::LoadZone(text); zone.ok()) return zone;
  const std::string_view row = OffsetZoneName(text);
  if (row.empty())
    return absl::NotFoundError(absl::StrCat("unknown timezone ", base::ToAbsl(text)));
  return gotime::LoadZone(row);
}

// A part between lo and hi, or now's value when absent.
ErrPtr RangedPart(Task& task, const CallExpr& call, Part part, int64_t fallback, int64_t lo,
                  int64_t hi, const char* message, int64_t* out) {
  const std::optional<int64_t> v = getArgStrConv2Int(task, call.Param[part]);
  *out = v.value_or(fallback);
  // Both bounds are inclusive. Only a value the script gave is tested; a fallback is used as it
  // stands.
  if (v && (*v < lo || *v > hi)) {
    return ErrAt(task, call.Param[part], absl::StrCat(message, *v));
  }
  return nullptr;
}

ErrPtr ParseDate(Task& task, const CallExpr& call) {
  // The clock is read once, so the missing parts come from the same instant even if a minute or a
  // day ends during the call.
  const absl::CivilSecond now = gotime::LocalZone().At(Now()).cs;
  auto key = getKeyName(call.Param[kPartKey]);
  if (!key.ok()) return ErrAt(task, call.Param[kPartKey], base::ToStd(key.status().message()));

  int64_t year = now.year();
  if (const std::optional<int64_t> y = getArgStrConv2Int(task, call.Param[kPartYear])) {
    if (*y < 0) return ErrAt(task, call.Param[kPartYear], "year should larger than 0");
    // Years 0 to 99 join the current century: in 2023, "21" gives 2023 / 100 * 100 + 21 = 2021 and
    // "99" gives 2099. Larger years are used as they are.
    year = *y < 100 ? now.year() / 100 * 100 + *y : *y;
  }

  int64_t month = now.month();
  if (const std::string text = getArgStr(task, call.Param[kPartMonth]); !text.empty()) {
    // A number is tried before a name, so "5" and "May" both give 5. A number outside 1 to 12 is
    // an error at once and is not looked up as a name.
    if (auto m = gotext::ParseInt(text); m.ok()) {
      if (*m < 1 || *m > 12) {
        return ErrAt(task, call.Param[kPartMonth],
                     absl::StrCat("month should between [1,12], got ", HexBytes(text), ","));
      }
      month = *m;
    } else {
      // Months count from 1, which leaves 0 free to mark a name that is not known.
      month = MonthNumber(text);
      if (month == 0) return ErrAt(task, call.Param[kPartMonth], "unknown month " + text);
    }
  }

  int64_t day, hour, minute, second;
  // 31 is accepted for every month here; shorter months are settled when the civil time is built.
  if (ErrPtr e = RangedPart(task, call, kPartDay, now.day(), 1, 31,
                            "month day should between [1,31], got ", &day)) {
    return e;
  }
  if (ErrPtr e = RangedPart(task, call, kPartHour, now.hour(), 0, 23,
                            "hour should between [0,24], got ", &hour)) {
    return e;
  }
  if (ErrPtr e = RangedPart(task, call, kPartMinute, now.minute(), 0, 59,
                            "minute should between [0,59], got ", &minute)) {
    return e;
  }
  // The fallback is 0, not now.second(), so parts without a second land on the full minute.
  if (ErrPtr e = RangedPart(task, call, kPartSecond, 0, 0, 59, "second should between [0,59], got ",
                            &second)) {
    return e;
  }
  // Sub-second parts wrap like the int64 sums they are.
  const uint64_t nanos =
      static_cast<uint64_t>(getArgStrConv2Int(task, call.Param[kPartNano]).value_or(0)) +
      static_cast<uint64_t>(getArgStrConv2Int(task, call.Param[kPartMilli]).value_or(0)) *
          1000000u +
      static_cast<uint64_t>(getArgStrConv2Int(task, call.Param[kPartMicro]).value_or(0)) * 1000u;
  // These three parts have no range check, so the sum may exceed a second or be negative. ms
  // "1500", us "2" and ns "3" give 1500002003, which the split below turns into one second and
  // 500002003 ns.
  const int64_t ns = static_cast<int64_t>(nanos);

  // UTC is the default here, while the other two built-ins fall back to the local zone.
  absl::TimeZone zone = absl::UTCTimeZone();
  if (const std::string text = getArgStr(task, call.Param[kPartZone]); !text.empty()) {
    auto z = tz(text);
    if (!z.ok()) return ErrAt(task, call.Param[kPartZone], base::ToStd(z.status().message()));
    zone = *z;
  }

  // Whole seconds of the sub-second parts carry into the civil time, which
  // normalises like a calendar (31 February is 3 March).
  int64_t carry = ns / 1000000000;
  int64_t rest = ns % 1000000000;
  // C++ division truncates towards zero, so ns = -1 gives carry 0 and rest -1. The correction
  // makes that carry -1 and rest 999999999, which keeps rest from 0 to 999999999.
  if (rest < 0) {
    rest += 1000000000;
    --carry;
  }
  // second + carry may leave 0 to 59, and CivilSecond rolls it over: 10:10:59 with a carry of 1 is
  // 10:11:00.
  const absl::CivilSecond cs(year, month, day, hour, minute, second + carry);
  // The rest is added after the zone is applied because CivilSecond holds whole seconds only.
  // 2021-05-12 10:10:34 in Asia/Shanghai is 02:10:34 UTC, stored as 1620785434000000000.
  const absl::Time t = gotime::FromCivilLikeGo(cs, zone) + absl::Nanoseconds(rest);
  addKey2PtWithVal(task.InData(), *key, absl::ToUnixNanos(t), DType::kInt, 0);
  return nullptr;
}

}  // namespace

absl::StatusOr<int64_t> TimestampHandle(std::string_view text, std::string_view zone_text) {
  // The zone is resolved before the text is looked at, so a bad zone fails the call even if the
  // text names its own offset.
  auto zone = OffsetOrNamedZone(zone_text);
  if (!zone.ok()) return zone.status();
  // A layout result at or before the epoch is not taken as final; the text then goes on to the
  // general parser, whose result is returned whatever its sign.
  if (auto ns = parseDatePattern(text, *zone); ns.ok() && *ns > 0) return *ns;
  // Passes the current year of the local zone, the same year that parseDatePattern appends.
  auto t = gotime::ParseAnyDate(text, *zone, gotime::LocalZone().At(Now()).cs.year());
  if (!t.ok()) return t.status();
  return absl::ToUnixNanos(*t);
}

Builtin DefaultTimeBuiltin() {
  Builtin b;
  b.name = "default_time";
  b.check = DefaultTimeChecking;
  b.call = DefaultTime;
  b.categories = {"Time", "Point Operations"};
  b.en = {"fn default_time(key: str, timezone: str = \"\")",
          "Recognises the date in the key's text (common log layouts first, then any date "
          "shape) and writes it as Unix nanoseconds. When nothing recognises the text, the "
          "field `pl_msg` says why and the key takes the point's time.",
          "- `key`: the key holding the date text\n- `timezone`: the zone of texts without one: "
          "a zone name (\"Asia/Shanghai\") or an offset (\"+8\"); the local zone by default",
          "default_time(time)\ndefault_time(time, \"+8\")"};
  b.zh = {
      "fn default_time(key: str, timezone: str = \"\")",
      "识别 key 中的时间文本（先按常见日志时间格式，再按任意日期形式），写为 Unix 纳秒。"
      "无法识别时，字段 `pl_msg` 记录原因，key 取数据点自身的时间。",
      "- `key`: 保存时间文本的 key\n- `timezone`: 无时区文本所用时区：时区名（\"Asia/Shanghai\"）"
      "或偏移（\"+8\"）；默认本地时区",
      "default_time(time)\ndefault_time(time, \"+8\")"};
  return b;
}

Builtin DefaultTimeWithFmtBuiltin() {
  Builtin b;
  b.name = "default_time_with_fmt";
  b.check = DefaultTimeWithFmtChecking;
  b.call = DefaultTimeWithFmt;
  // No help texts are set for this one, unlike for the other two built-ins here.
  b.documented = false;
  return b;
}

Builtin ParseDateBuiltin() {
  Builtin b;
  b.name = "parse_date";
  b.check = ParseDateChecking;
  b.call = ParseDate;
  b.categories = {"Time"};
  b.en = {
      "fn parse_date(key: str, yy: str, MM: str, dd: str, hh: str, mm: str, ss: str, ms: "
      "str, us: str, ns: str, zone: str)",
      "Builds a time from its parts, each a text and each optional, and writes its Unix "
      "nanoseconds to the key. Missing year, month, day, hour and minute come from the "
      "current local time, a missing second is 0; the zone is UTC unless given.",
      "- `yy`..`ns`: the parts as texts (the month also as a name)\n- `zone`: a zone name "
      "or an offset such as \"+8\"",
      "parse_date(aa, \"2021\", \"May\", \"12\", \"10\", \"10\", \"34\", zone=\"Asia/"
      "Shanghai\")"};
  // Takes the prototype and example from b.en, so this has to follow the assignment above.
  b.zh = {
      b.en.prototype,
      "由各个部分（均为文本，均可省略）组成时间，将其 Unix 纳秒写入 key。缺少的年、月、日、时、分"
      "取当前本地时间，缺少的秒为 0；未给时区时为 UTC。",
      "- `yy`..`ns`: 各部分的文本（月份也可以是英文名）\n- `zone`: 时区名或 \"+8\" 这样的偏移",
      b.en.example};
  return b;
}

}  // namespace qv::scripthost::timefn
