// lowercase, uppercase and trim: rewrite a key's text in place.

#include "absl/strings/str_cat.h"
#include "gotext/go_unicode.h"
#include "scripthost/fn_text_internal.h"

namespace qv::scripthost::text {
namespace {

using script::CallExpr;
using script::Task;

// The shared run of the three: read the key's text, change it, write it back.
template <typename Change>
ErrPtr RewriteText(Task& task, const CallExpr& call, Change change) {
  std::string key;
  if (ErrPtr e = KeyArg(task, call.Param[0], &key)) return e;
  // Text that cannot be read from the key is logged at debug level and the key is left as it is;
  // the script goes on.
  absl::StatusOr<std::string> value = task.GetKeyConv2Str(key);
  if (!value.ok()) {
    DebugLine(value.status().message());
    return nullptr;
  }
  // Writes under the same key, so the result replaces the old value.
  WriteStr(task, key, change(*value));
  return nullptr;
}

// The count message is "func NAME" followed by `count_tail`.
script::FuncCheck CaseCheck(std::string_view count_tail) {
  // The lambda outlives this call, so it owns a copy of the tail and not the view. For lowercase
  // the message reads "func lowercase expected 1 args".
  return [tail = std::string(count_tail)](Task& task, CallExpr& call) -> ErrPtr {
    if (call.Param.size() != 1)
      return ErrAtName(task, call, absl::StrCat("func ", call.Name, tail));
    std::string key;
    return KeyArg(task, call.Param[0], &key);
  };
}

ErrPtr TrimChecking(Task& task, CallExpr& call) {
  if (call.Param.empty() || call.Param.size() > 2) {
    return ErrAtName(task, call, absl::StrCat("func `", call.Name, "' expected 1 or 2 args"));
  }
  std::string key;
  if (ErrPtr e = KeyArg(task, call.Param[0], &key)) return e;
  // The cutset must be a literal, because Trim calls AsStringLiteral on it without testing the
  // node again.
  if (call.Param.size() == 2) return ExpectStringLiteral(task, call.Param[1], "param type expect");
  return nullptr;
}

ErrPtr Trim(Task& task, const CallExpr& call) {
  std::string_view cutset;
  if (call.Param.size() == 2) cutset = call.Param[1]->AsStringLiteral().Val;
  // The captured view is used before Trim returns, since RewriteText calls the lambda at once.
  return RewriteText(task, call, [cutset](const std::string& s) {
    // A missing cutset and an explicit "" both arrive empty, so both strip white space.
    return std::string(cutset.empty() ? gotext::TrimSpaceUTF8(s) : gotext::TrimCutsetUTF8(s, cutset));
  });
}

}  // namespace

absl::Status RegisterCaseBuiltins(Registry& r) {
  const std::vector<std::string> cats = {"String"};
  // The check and the call are separate functions: CaseCheck ensures exactly one parameter, which
  // is what lets RewriteText read Param[0] without a size test.
  if (absl::Status st = r.Add(Declare(
          "lowercase", CaseCheck(" expected 1 args"),
          [](Task& t, const CallExpr& c) { return RewriteText(t, c, gotext::ToLowerUTF8); },
          "fn lowercase(key: str)", "将已提取 key 中内容转换成小写",
          "Converts the text of an extracted key to lower case", cats));
      !st.ok()) {
    return st;
  }
  if (absl::Status st = r.Add(Declare(
          "uppercase", CaseCheck(" expects 1 arg"),
          [](Task& t, const CallExpr& c) { return RewriteText(t, c, gotext::ToUpperUTF8); },
          "fn uppercase(key: str)", "将已提取 key 中内容转换成大写",
          "Converts the text of an extracted key to upper case", cats));
      !st.ok()) {
    return st;
  }
  // The last Add is returned directly, so its failure reaches the caller just as the two above do.
  return r.Add(Declare("trim", TrimChecking, Trim, "fn trim(key, cutset: str = \"\")",
                       "删除 key 中首尾的指定字符，cutset 为空时删除所有空白符",
                       "Removes the characters of cutset from both ends of the key's text; "
                       "white space when cutset is empty",
                       cats));
}

}  // namespace qv::scripthost::text
