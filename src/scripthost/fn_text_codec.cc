// b64enc, b64dec and hash.

#include "absl/strings/str_cat.h"
#include "base/base64.h"
#include "base/hex_digest.h"
#include "scripthost/fn_text_internal.h"

namespace qv::scripthost::text {
namespace {

using script::CallExpr;
using script::DType;
using script::Task;

// Both base64 built-ins share this check. It settles that there is exactly one argument and that
// it is an identifier, which lets the later steps call AsIdentifier on it without testing the node
// again.
ErrPtr B64Checking(Task& task, CallExpr& call) {
  if (call.Param.size() != 1) {
    return ErrAtName(task, call, absl::StrCat("func ", call.Name, " expects 1 arg"));
  }
  if (call.Param[0]->Type() != script::NodeType::kIdentifier) {
    return ErrAt(task, call.Param[0],
                 absl::StrCat("expect Identifier, got ", KindName(call.Param[0])));
  }
  return nullptr;
}

// The text under the identifier's key; null (after its debug line) when the
// key is missing or holds another kind.
const std::string* B64Input(Task& task, const CallExpr& call, absl::StatusOr<script::Varb>& v) {
  const std::string& key = call.Param[0]->AsIdentifier().Name;
  v = task.GetKey(key);
  if (!v.ok()) {
    DebugLine("key `", key, "` does not exist, ignored");
    return nullptr;
  }
  if (v->DType != DType::kStr) {
    DebugLine("key `", key, "` has value not of type string, ignored");
    return nullptr;
  }
  // The pointer reaches into the caller's v, so it is good for as long as v lives and is not
  // assigned again. This is why v is passed in and not declared here.
  return &std::get<std::string>(v->Value);
}

// Replaces the text under the key with its base64 form, so "hi" becomes "aGk=". The result goes to
// the point and is not returned to the script.
ErrPtr B64enc(Task& task, const CallExpr& call) {
  absl::StatusOr<script::Varb> v;
  const std::string* in = B64Input(task, call, v);
  // Null from B64Input is not a script error: the debug line is already written, the point stays
  // as it was and the script goes on.
  if (in == nullptr) return nullptr;
  std::string out;
  base::base64::Append(out, *in);
  WriteStr(task, call.Param[0]->AsIdentifier().Name, std::move(out));
  return nullptr;
}

ErrPtr B64dec(Task& task, const CallExpr& call) {
  absl::StatusOr<script::Varb> v;
  const std::string* in = B64Input(task, call, v);
  if (in == nullptr) return nullptr;
  std::string out;
  // A failed decode returns before WriteStr, so the key keeps its text. Unlike a missing key, it
  // is reported as an error at the call's name.
  if (absl::Status st = base::base64::Decode(*in, &out); !st.ok()) {
    return ErrAtName(task, call, base::ToStd(st.message()));
  }
  WriteStr(task, call.Param[0]->AsIdentifier().Name, std::move(out));
  return nullptr;
}

// The arguments arrive in the declared order, text and then method, while HexDigest takes the
// method first, hence the swapped indexes. std::get relies on both being declared as strings at
// registration. When no digest comes back, the script receives an empty text.
ErrPtr hashFn(Task& task, const CallExpr&, std::vector<script::Value>& args) {
  std::optional<std::string> digest =
      base::HexDigest(std::get<std::string>(args[1].v), std::get<std::string>(args[0].v));
  task.Regs.ReturnAppend(digest.value_or(""), DType::kStr);
  return nullptr;
}

}  // namespace

absl::Status RegisterCodecBuiltins(Registry& r) {
  if (absl::Status st = r.Add(Declare("b64enc", B64Checking, B64enc, "fn b64enc(key: str)",
                                      "对字段值进行 base64 编码",
                                      "Encodes the key's text in base64", {"Encode/Decode"}));
      !st.ok()) {
    return st;
  }
  if (absl::Status st = r.Add(Declare("b64dec", B64Checking, B64dec, "fn b64dec(key: str)",
                                      "对字段值进行 base64 解码", "Decodes the key's base64 text",
                                      {"Encode/Decode"}));
      !st.ok()) {
    return st;
  }
  // The order of this parameter list has to agree with the indexes hashFn reads: 0 for the text
  // and 1 for the method.
  auto f = TypedTextFunc("hash", {{"text", DType::kStr}, {"method", DType::kStr}}, hashFn);
  if (!f.ok()) return f.status();
  const std::string proto = "fn hash(text: str, method: str) -> str";
  if (absl::Status st = r.AddTyped(
          *f, {proto, "计算文本的摘要，method 为 md5、sha1、sha256 或 sha512", "", ""},
          {proto, "The hexadecimal digest of the text by md5, sha1, sha256 or sha512", "", ""},
          {"String"});
      !st.ok()) {
    return st;
  }
  // The registration of decode is chained here, so it runs after the three above have succeeded
  // and its status becomes the result.
  return RegisterDecodeBuiltin(r);
}

}  // namespace qv::scripthost::text
