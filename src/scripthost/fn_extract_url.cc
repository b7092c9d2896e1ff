// url_parse and url_decode.

#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "web/go_url.h"
#include "base/strview.h"
#include "scripthost/builtin.h"
#include "scripthost/fn_extract.h"
#include "scripthost/helpers.h"

namespace qv::scripthost::extract {
namespace {

using script::CallExpr;
using script::DType;
using script::NodeType;
using script::Task;

ErrPtr URLParseChecking(Task& t, CallExpr& c) {
  if (c.Param.size() != 1) return ErrAtName(t, c, absl::StrCat("func ", c.Name, " expects 1 arg"));
  NodeType k = c.Param[0]->Type();
  if (k != NodeType::kIdentifier && k != NodeType::kAttrExpr) {
    return ErrAt(t, c.Param[0],
                 absl::StrCat("expect Identifier or AttrExpr, got ", KindOf(c.Param[0])));
  }
  return nullptr;
}

// The password of "scheme://user:password@host" as written, or "".
std::string_view WrittenPassword(std::string_view text) {
  size_t start = text.find("://");
  if (start == std::string_view::npos) return {};
  std::string_view authority = text.substr(start + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  size_t colon = userinfo.find(':');
  return colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1);
}

ErrPtr URLParse(Task& t, const CallExpr& c) {
  std::string key = *getKeyName(c.Param[0]);
  auto text = t.GetKeyConv2Str(key);
  if (!text.ok()) {
    LogDebug(absl::StrCat("url_parse: key `", key, "': ", text.status().message()));
    return nullptr;
  }
  auto u = web::ParseGoURL(*text);
  if (!u.ok()) {
    std::string msg = absl::StrCat("failed to parse url ", *text, ": ", u.status().message());
    // Run errors are logged and shown: never with a URL's password in them.
    if (std::string_view pw = WrittenPassword(*text); !pw.empty()) {
      msg = absl::StrReplaceAll(msg, {{absl::StrCat(":", base::ToAbsl(pw), "@"), ":xxxxx@"}});
    }
    return ErrAtName(t, c, msg);
  }
  auto params = script::NewMap();
  for (auto& [name, values] : web::ParseQuery(u->raw_query)) {
    params->items[name] = absl::StrJoin(values, ",");
  }
  auto m = script::NewMap();
  m->items["scheme"] = u->scheme;
  m->items["host"] = u->host;
  m->items["port"] = u->Port();
  m->items["path"] = u->path;
  m->items["params"] = std::move(params);
  t.Regs.ReturnAppend(std::move(m), DType::kMap);
  return nullptr;
}

ErrPtr URLDecodeChecking(Task& t, CallExpr& c) {
  if (c.Param.size() != 1)
    return ErrAtName(t, c, absl::StrCat("func `", c.Name, "' expected 1 args"));
  if (auto k = getKeyName(c.Param[0]); !k.ok()) {
    return ErrAt(t, c.Param[0], std::string(k.status().message()));
  }
  return nullptr;
}

ErrPtr URLDecode(Task& t, const CallExpr& c) {
  std::string key = *getKeyName(c.Param[0]);
  auto text = t.GetKeyConv2Str(key);
  if (!text.ok()) {
    LogDebug(absl::StrCat("key `", key, "' not exist, ignored"));
    return nullptr;
  }
  auto decoded = web::QueryUnescape(*text);
  if (!decoded.ok()) return ErrAtName(t, c, std::string(decoded.status().message()));
  addKey2PtWithVal(t.InData(), key, std::move(*decoded), DType::kStr, 0);
  return nullptr;
}

}  // namespace

absl::Status RegisterUrlBuiltins(Registry& r) {
  return AddAll(
      r,
      {Declare(
           "url_parse", URLParseChecking, URLParse, "fn url_parse(key)",
           "Splits the URL held in `key` into a map of scheme, host, port, path and params (each "
           "parameter's values joined by \",\").",
           "把 `key` 中的 URL 拆成包含 scheme、host、port、path 和 params（同名参数的值以 \",\" "
           "连接）的字典。",
           {"Network", "Encode/Decode"}),
       Declare("url_decode", URLDecodeChecking, URLDecode, "fn url_decode(key: str)",
               "Decodes the URL-escaped text of `key` in place (\"%20\" and \"+\" become "
               "a blank).",
               "就地解码 `key` 中经 URL 转义的文本（\"%20\" 与 \"+\" 都变为空格）。",
               {"Encode/Decode", "Network"})});
}

}  // namespace qv::scripthost::extract
