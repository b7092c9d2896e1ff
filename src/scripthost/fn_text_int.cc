// parse_int, format_int and conv_traceid_w3c_to_dd.

#include "absl/strings/str_cat.h"
#include "base/ascii.h"
#include "gotext/go_literal_number.h"
#include "base/go_quote.h"
#include "gotext/go_strconv.h"
#include "script/script.h"
#include "scripthost/fn_text_internal.h"

namespace qv::scripthost::text {
namespace {

using script::CallExpr;
using script::DType;
using script::Task;

// Shared by parse_int and format_int, which both read the value from slot 0 and the base from slot
// 1. The kinds of the arguments are not checked here, which is why both test them through EvalAs
// at run time.
ErrPtr ValBaseChecking(Task& task, CallExpr& call) {
  if (absl::Status st = normalizeFuncArgsDeprecated(call, {"val", "base"}, 2); !st.ok()) {
    return ErrAtName(task, call, base::ToStd(st.message()));
  }
  return nullptr;
}

// Evaluates the slot's argument; *ok is false when its kind is not `want`.
ErrPtr EvalAs(Task& task, const script::Node* node, DType want, script::Value* v, bool* ok) {
  // On an evaluation error *ok keeps its earlier value, so callers must return the error before
  // they look at it. A wrong kind is not an error and shows only in *ok.
  if (ErrPtr e = script::RunStmt(task, node, v)) return e;
  *ok = v->type == want;
  return nullptr;
}

// Returns one integer to the script: "ff" in base 16 gives 255. A value or base of the wrong kind,
// or a base outside 0 to 36, gives 0. Only an error while evaluating an argument ends the call
// without a result.
ErrPtr ParseInt(Task& task, const CallExpr& call) {
  script::Value val, base;
  bool ok = false;
  if (ErrPtr e = EvalAs(task, call.Param[0], DType::kStr, &val, &ok)) return e;
  int64_t out = 0;
  if (ok) {
    // The base is evaluated only when the value is a string, so its expression does not run
    // otherwise.
    if (ErrPtr e = EvalAs(task, call.Param[1], DType::kInt, &base, &ok)) return e;
    const int64_t b = ok ? std::get<int64_t>(base.v) : -1;
    // The range is tested on the 64-bit value, before the cast to int could cut a huge base down
    // to one that looks valid. Base 0 is let through because it selects the base by prefix.
    if (ok && b >= 0 && b <= 36) {
      // Text that does not parse gives 0, a number out of range its bound.
      (void)gotext::ParseIntBase(std::get<std::string>(val.v), static_cast<int>(b), &out);
    }
  }
  task.Regs.ReturnAppend(out, DType::kInt);
  return nullptr;
}

// Mirrors parse_int with the kinds reversed: 255 in base 2 gives "11111111". Base 0 has no meaning
// for output, so the lower limit here is 2.
ErrPtr FormatInt(Task& task, const CallExpr& call) {
  script::Value val, base;
  bool ok = false;
  std::string out;
  if (ErrPtr e = EvalAs(task, call.Param[0], DType::kInt, &val, &ok)) return e;
  if (ok) {
    if (ErrPtr e = EvalAs(task, call.Param[1], DType::kInt, &base, &ok)) return e;
    const int64_t b = ok ? std::get<int64_t>(base.v) : 0;
    // A base outside 2 to 36 gives the empty text, like the other failures.
    if (ok && b >= 2 && b <= 36)
      out = gotext::FormatIntBase(std::get<int64_t>(val.v), static_cast<int>(b));
  }
  task.Regs.ReturnAppend(std::move(out), DType::kStr);
  return nullptr;
}

// The decimal form of the low 64 bits of a W3C trace or span id.
absl::StatusOr<std::string> convTraceW3CToDD(std::string_view id) {
  if (id.size() == 32) {
    // Of 32 digits the last 16 are kept, since they hold the low 64 bits. An id of 16 digits is
    // used whole, and any other length is an error.
    id.remove_prefix(16);
  } else if (id.size() != 16) {
    return absl::InvalidArgumentError("not trace/span id");
  }
  uint64_t v = 0;
  for (char c : id) {
    int d = base::HexDigitValue(c);
    if (d < 0) {
      // The cast to unsigned char keeps a byte of 0x80 or more from turning into a negative number
      // in the message.
      return absl::InvalidArgumentError(absl::StrCat(
          "encoding/hex: invalid byte: ", base::QuoteUnicode(static_cast<unsigned char>(c))));
    }
    // Each digit adds four bits: "2a" gives 2 and then 2 * 16 + 10 = 42. Sixteen digits fill the
    // 64 bits exactly, so nothing is shifted out.
    v = v << 4 | static_cast<uint64_t>(d);
  }
  // The number is unsigned, so an id with its top bit set prints as a large positive value and not
  // as a negative one.
  return absl::StrCat(v);
}

ErrPtr ConvTraceIDW3C2DDChecking(Task& task, CallExpr& call) {
  if (call.Param.size() != 1) {
    return ErrAtName(task, call, absl::StrCat("func ", call.Name, " expected 1 args"));
  }
  std::string key;
  return KeyArg(task, call.Param[0], &key);
}

// Replaces the id under the key with its decimal text, stored as a string. A missing key or a
// malformed id is logged at debug level and a value of another kind is skipped silently; in each
// case the point is unchanged.
ErrPtr ConvTraceIDW3C2DD(Task& task, const CallExpr& call) {
  std::string key;
  if (ErrPtr e = KeyArg(task, call.Param[0], &key)) return e;
  absl::StatusOr<script::Varb> v = task.GetKey(key);
  if (!v.ok()) {
    DebugLine(v.status().message());
    return nullptr;
  }
  if (v->DType != DType::kStr) return nullptr;
  absl::StatusOr<std::string> dd = convTraceW3CToDD(std::get<std::string>(v->Value));
  if (!dd.ok()) {
    DebugLine(dd.status().message());
    return nullptr;
  }
  WriteStr(task, key, std::move(*dd));
  return nullptr;
}

}  // namespace

// The built-ins are added in turn and the first failure is returned, leaving those after it
// unregistered.
absl::Status RegisterIntBuiltins(Registry& r) {
  if (absl::Status st = r.Add(Declare("parse_int", ValBaseChecking, ParseInt,
                                      "fn parse_int(val: str, base: int) -> int",
                                      "将字符串按 base 进制（2 到 36，0 表示按前缀）解析为整数",
                                      "Parses the text as an integer in the base (2 to 36, or 0 "
                                      "for the base its prefix names)",
                                      {"String"}));
      !st.ok()) {
    return st;
  }
  if (absl::Status st = r.Add(Declare("format_int", ValBaseChecking, FormatInt,
                                      "fn format_int(val: int, base: int) -> str",
                                      "将整数按 base 进制（2 到 36）转换为字符串",
                                      "The text of the integer in the base (2 to 36)", {"String"}));
      !st.ok()) {
    return st;
  }
  return r.Add(Declare("conv_traceid_w3c_to_dd", ConvTraceIDW3C2DDChecking, ConvTraceIDW3C2DD,
                       "fn conv_traceid_w3c_to_dd(key)",
                       "将 16 进制编码的 128 或 64 位 trace/span id 转换为 10 进制的 64 位形式",
                       "Converts a hexadecimal 128- or 64-bit trace or span id into the decimal "
                       "64-bit form",
                       {"String"}));
}

}  // namespace qv::scripthost::text
