// cover and sql_cover: masking of a key's text.

#include <cmath>
#include <limits>

#include "absl/strings/str_cat.h"
#include "gotext/go_unicode.h"
#include "base/go_utf8.h"
#include "textproc/sql_obfuscate.h"
#include "base/saturate.h"
#include "scripthost/fn_text_internal.h"

namespace qv::scripthost::text {
namespace {

using script::CallExpr;
using script::NodeType;
using script::Task;

bool IsNumberLiteral(const script::Node* n) {
  return n->Type() == NodeType::kIntLiteral || n->Type() == NodeType::kFloatLiteral;
}

// Settles the shape Cover depends on: a usable key, then a list literal of exactly two number
// literals. Cover and Bound read these nodes without testing them again, so a check loosened here
// needs a matching test there.
ErrPtr CoverChecking(Task& task, CallExpr& call) {
  if (call.Param.size() != 2) {
    return ErrAtName(task, call, absl::StrCat("func ", call.Name, " expects 2 args"));
  }
  std::string key;
  if (ErrPtr e = KeyArg(task, call.Param[0], &key)) return e;
  const script::Node* range = call.Param[1];
  if (range->Type() != NodeType::kListLiteral) {
    return ErrAt(task, range,
                 absl::StrCat("param range expects ListInitExpr, got ", KindName(range)));
  }
  const auto& list = range->AsListLiteral().List;
  if (list.size() != 2) {
    return ErrAt(
        task, range,
        absl::StrCat("param between range value `", script::String(range), "' is not expected"));
  }
  if (!IsNumberLiteral(list[0]) || !IsNumberLiteral(list[1])) {
    return ErrAt(task, range,
                 absl::StrCat("range value `", script::String(range), "' is not expected"));
  }
  return nullptr;
}

// A bound from its literal: an integer as it is, a float truncated toward
// zero and held inside the 64-bit range.
int64_t Bound(const script::Node* n) {
  // An integer literal is returned directly because a detour through double would lose exactness
  // above 2^53.
  if (n->Type() == NodeType::kIntLiteral) return n->AsIntegerLiteral().Val;
  return base::SaturatingTruncToInt64(n->AsFloatLiteral().Val);
}

// Masks by character position, counted from 1 with both ends included. With [4, 7] the text
// "13789123014" becomes "137****3014". A missing key, a value that is not a string or an empty
// range leaves the point unchanged and returns no error.
ErrPtr Cover(Task& task, const CallExpr& call) {
  std::string key;
  if (ErrPtr e = KeyArg(task, call.Param[0], &key)) return e;
  std::optional<script::Varb> v = ValueOrLogMissing(task, key);
  if (!v) return nullptr;
  if (v->DType != script::DType::kStr) return nullptr;
  const std::string& text = std::get<std::string>(v->Value);
  const auto& list = call.Param[1]->AsListLiteral().List;
  // Positions count characters and not bytes: "张三丰" has a length of 3 here although it takes 9
  // bytes in UTF-8.
  const auto n = static_cast<int64_t>(gotext::RuneCount(text));
  int64_t start = Bound(list[0]);
  int64_t end = Bound(list[1]);
  if (end > n) end = n;
  // A negative bound counts from the end, with -1 as the last character: for 11 characters, -1
  // gives 11 and -4 gives 8. An end past the text was already cut to n above.
  if (end < 0) end = end + n + 1;
  // A start of 0 becomes n + 1, which lies past any possible end, so the range is rejected below.
  // A start still under 1 after the shift, such as -20 on 11 characters giving -8, masks from the
  // first character.
  if (start <= 0) start = start + n + 1;
  if (end < start) {
    DebugLine("invalid cover range");
    return nullptr;
  }
  std::string out;
  out.reserve(text.size());
  int64_t pos = 1;
  // Two counters move together: pos by one for each character and i by the bytes that character
  // takes. The loop ends because each decoded character moves i forward.
  for (size_t i = 0; i < text.size(); ++pos) {
    base::DecodedRune d = base::DecodeRune(std::string_view(text).substr(i));
    if (pos >= start && pos <= end) {
      // Each masked character gives one mark, so the character count stays the same. Han
      // characters get the fullwidth asterisk and others the plain one.
      out.append(gotext::IsHanRune(d.rune) ? "\uFF0A" : "*");
    } else {
      base::AppendRune(&out, d.rune);
    }
    i += static_cast<size_t>(d.size);
  }
  WriteStr(task, key, std::move(out));
  return nullptr;
}

ErrPtr SQLCoverChecking(Task& task, CallExpr& call) {
  if (call.Param.size() != 1) {
    return ErrAtName(task, call, absl::StrCat("func ", call.Name, " expects 1 args"));
  }
  std::string key;
  return KeyArg(task, call.Param[0], &key);
}

// Only SQL resources are obfuscated; any other kind passes unchanged.
absl::StatusOr<std::string> obfuscatedResource(std::string_view kind, std::string_view text) {
  if (kind != "sql") return std::string(text);
  return textproc::ObfuscateSQL(text);
}

// Replaces the statement under the key with its masked form, so "id = 42" becomes "id = ?". The
// value is read through GetKeyConv2Str, so unlike cover this function does not test for a string
// first.
ErrPtr SQLCover(Task& task, const CallExpr& call) {
  std::string key;
  if (ErrPtr e = KeyArg(task, call.Param[0], &key)) return e;
  absl::StatusOr<std::string> text = task.GetKeyConv2Str(key);
  if (!text.ok()) {
    LogKeyMissing(key);
    return nullptr;
  }
  absl::StatusOr<std::string> out = obfuscatedResource("sql", *text);
  if (!out.ok()) {
    // Fail closed: a statement that cannot be masked may hold secrets, so it
    // neither stays on the point nor goes into the log.
    DebugLine("error obfuscating stats group resource (", absl::StrCat(text->size()),
              " bytes): ", out.status().message());
    // The fixed text takes the place of the whole statement, and the call still counts as a
    // success, so the rest of the script runs.
    WriteStr(task, key, std::string(textproc::kSQLUnmaskable));
    return nullptr;
  }
  WriteStr(task, key, std::move(*out));
  return nullptr;
}

}  // namespace

// The first registration that fails ends the function, so sql_cover is added only after cover has
// been accepted.
absl::Status RegisterCoverBuiltins(Registry& r) {
  if (absl::Status st =
          r.Add(Declare("cover", CoverChecking, Cover, "fn cover(key: str, range: list)",
                        "对指定字段上获取的脱敏字符串进行按范围的数据脱敏处理",
                        "Masks the characters of the key's text in the range "
                        "[start, end] (positions from 1, negative from the end)",
                        {"String", "Desensitization"}));
      !st.ok()) {
    return st;
  }
  return r.Add(Declare("sql_cover", SQLCoverChecking, SQLCover, "fn sql_cover(sql_test: str)",
                       "脱敏 SQL 语句：字面量替换为 ?",
                       "Obfuscates an SQL statement: literal values become ?",
                       {"Desensitization"}));
}

}  // namespace qv::scripthost::text
