// decode: a key's text from a named character set into UTF-8.

#include "absl/strings/str_cat.h"
#include "textproc/charset_decode.h"
#include "scripthost/fn_text_internal.h"

namespace qv::scripthost::text {
namespace {

using script::CallExpr;
using script::NodeType;
using script::Task;

// The chosen character-set decoder.
struct Decoder {
  textproc::Charset charset;
};

// Names are compared byte for byte; the quoted spellings are names of their own.
absl::StatusOr<Decoder> NewDecoder(std::string_view name) {
  struct Known {
    std::string_view name;
    textproc::Charset charset;
  };
  // The spellings with single quotes are separate entries because the lookup does no trimming or
  // unquoting.
  static constexpr Known kKnown[] = {
      {"gbk", textproc::Charset::kGBK},          {"'gbk'", textproc::Charset::kGBK},
      {"gb18030", textproc::Charset::kGB18030},  {"'gb18030'", textproc::Charset::kGB18030},
      {"utf-16le", textproc::Charset::kUTF16LE}, {"'utf-16le'", textproc::Charset::kUTF16LE},
      {"utf-16be", textproc::Charset::kUTF16BE}, {"'utf-16be'", textproc::Charset::kUTF16BE},
      {"'utf-8'", textproc::Charset::kUTF8},
  };
  // The comparison is exact, so "GBK" in capitals matches no entry and falls through to the error
  // below.
  for (const Known& k : kKnown) {
    if (k.name == name) return Decoder{k.charset};
  }
  return absl::InvalidArgumentError("unknown character encoding");
}

// The first argument must name a key. The second may be a string literal or something that names a
// key, and whether its text is a known character set is found out when the script runs.
ErrPtr DecodeChecking(Task& task, CallExpr& call) {
  if (call.Param.size() != 2) {
    return ErrAtName(task, call, absl::StrCat("func ", call.Name, " expected 2"));
  }
  std::string key;
  if (ErrPtr e = KeyArg(task, call.Param[0], &key)) return e;
  NodeType t = call.Param[1]->Type();
  if (t != NodeType::kIdentifier && t != NodeType::kStringLiteral && t != NodeType::kAttrExpr) {
    return ErrAt(task, call.Param[1],
                 absl::StrCat("expect AttrExpr, Identifier or StringLiteral, got ",
                              KindName(call.Param[1])));
  }
  return nullptr;
}

// Reads the key's text, finds the character set and writes the UTF-8 result over the same key. The
// bytes C4 E3 BA C3 under "gbk" become "你好". A missing key or an unknown character set leaves the
// text as it was, with a debug line and no script error.
ErrPtr Decode(Task& task, const CallExpr& call) {
  std::string key;
  if (ErrPtr e = KeyArg(task, call.Param[0], &key)) return e;
  absl::StatusOr<std::string> text = task.GetKeyConv2Str(key);
  if (!text.ok()) {
    DebugLine(text.status().message());
    return nullptr;
  }
  std::string name;
  // A literal is the character set's name itself. An identifier or attribute expression names a
  // key whose value holds that name, so a bare gbk would look up a key called gbk.
  if (call.Param[1]->Type() == NodeType::kStringLiteral) {
    name = call.Param[1]->AsStringLiteral().Val;
  } else {
    std::string from;
    if (ErrPtr e = KeyArg(task, call.Param[1], &from)) return e;
    absl::StatusOr<std::string> held = task.GetKeyConv2Str(from);
    if (!held.ok()) {
      DebugLine(held.status().message());
      return nullptr;
    }
    name = std::move(*held);
  }
  absl::StatusOr<Decoder> decoder = NewDecoder(name);
  // The lookup comes before the write, so an unknown name cannot damage the stored text.
  if (!decoder.ok()) {
    DebugLine(decoder.status().message());
    return nullptr;
  }
  // DecodeCharset hands back a text and no status, so from here on the key is rewritten in every
  // case.
  WriteStr(task, key, textproc::DecodeCharset(decoder->charset, *text));
  return nullptr;
}

}  // namespace

absl::Status RegisterDecodeBuiltin(Registry& r) {
  return r.Add(Declare("decode", DecodeChecking, Decode, "fn decode(text: str, text_encode: str)",
                       "将 text 从 gbk、gb18030、utf-16le、utf-16be 等编码转换为 UTF-8",
                       "Decodes the key's text from gbk, gb18030, utf-16le or utf-16be into UTF-8",
                       {"Encode/Decode"}));
}

}  // namespace qv::scripthost::text
