// cidr, geoip and user_agent: facts about a client address or a client
// program. None of them fails a run: bad input is one debug line and a false
// value or an unchanged point.

#include "absl/strings/str_cat.h"
#include "base/logger.h"
#include "web/netip.h"
#include "base/strview.h"
#include "textproc/user_agent.h"
#include "scripthost/fn_net_builtins.h"
#include "scripthost/helpers.h"

namespace qv::scripthost::netfn {
namespace {

using script::CallExpr;
using script::DType;
using script::NodeType;
using script::Task;

ErrPtr CIDRChecking(Task& task, CallExpr& call) {
  if (call.Param.size() != 2) {
    return ErrAtName(task, call, absl::StrCat("func ", call.Name, " expects 2 args"));
  }
  for (const script::Node* arg : call.Param) {
    // A null argument is mapped to kInvalid instead of being dereferenced; kInvalid is not among
    // the accepted types, so it ends in the error below.
    NodeType t = arg == nullptr ? NodeType::kInvalid : arg->Type();
    if (t != NodeType::kStringLiteral && t != NodeType::kIdentifier && t != NodeType::kAttrExpr &&
        t != NodeType::kCallExpr) {
      return ErrAt(task, arg,
                   absl::StrCat("expect StringLiteral, Identifier or AttrExpr, got ",
                                base::ToAbsl(script::String(t))));
    }
  }
  return nullptr;
}

// Reports no error to the run in any case: a failure of either argument or of the parsing becomes
// a debug line and the value false.
ErrPtr CIDR(Task& task, const CallExpr& call) {
  // The inner function gathers the three possible failures into one status. It stops at the first,
  // so an unreadable address hides an unreadable prefix.
  absl::StatusOr<bool> in = [&]() -> absl::StatusOr<bool> {
    absl::StatusOr<std::string> ip = getStr(task, call.Param[0]);
    if (!ip.ok()) return ip.status();
    absl::StatusOr<std::string> prefix = getStr(task, call.Param[1]);
    if (!prefix.ok()) return prefix.status();
    return CIDRContains(*ip, *prefix);
  }();
  if (!in.ok()) LogDebug(base::ToStd(in.status().message()));
  // One bool is appended on every path, so the script has a value to assign even after a failure.
  // ok() must be tested first, since the value may not be read from a failed result.
  task.Regs.ReturnAppend(in.ok() && *in, DType::kBool);
  return nullptr;
}

// One argument naming a key; `arity` is the message of a wrong count.
ErrPtr CheckOneKey(Task& task, CallExpr& call, std::string_view arity) {
  if (call.Param.size() != 1) return ErrAtName(task, call, arity);
  if (auto key = getKeyName(call.Param[0]); !key.ok()) {
    return ErrAt(task, call.Param[0], base::ToStd(key.status().message()));
  }
  return nullptr;
}

// The text of the key the single argument names; nullopt (logged) when the
// key is absent.
std::optional<std::string> KeyText(Task& task, const CallExpr& call) {
  // Dereferenced without a test: CheckOneKey has already refused any argument for which getKeyName
  // fails.
  std::string key = *getKeyName(call.Param[0]);
  absl::StatusOr<std::string> text = task.GetKeyConv2Str(key);
  if (!text.ok()) {
    LogDebug(absl::StrCat("key `", key, "' not exist, ignored"));
    return std::nullopt;
  }
  return *std::move(text);
}

ErrPtr GeoIPChecking(Task& task, CallExpr& call) {
  return CheckOneKey(task, call, absl::StrCat("func `", call.Name, "' expected 1 args"));
}

// Each early return leaves the point as it was, because keys are written only after the lookup has
// succeeded.
ErrPtr GeoIP(Task& task, const CallExpr& call) {
  std::optional<std::string> ip = KeyText(task, call);
  if (!ip) return nullptr;
  absl::StatusOr<PlInputPt*> pt = getPoint(task.InData());
  if (!pt.ok()) return nullptr;
  // The object returned by GetIPDB lives until the end of this statement, so the raw pointer is
  // valid during the call; it must not be kept for later.
  auto geo = GeoIPHandle((*pt)->GetIPDB().get(), *ip);
  if (!geo.ok()) {
    LogDebug(absl::StrCat("GeoIPHandle: ", geo.status().message(), ", ignored"));
    return nullptr;
  }
  // Writes whatever the map holds: four keys after a successful lookup, even those with empty
  // text, and none when there is no database.
  for (auto& [k, v] : *geo) addKey2PtWithVal(task.InData(), k, std::move(v), DType::kStr, 0);
  return nullptr;
}

// Says "expects" where geoip says "expected". The tests compare both texts exactly, so the two
// cannot simply be merged.
ErrPtr UserAgentChecking(Task& task, CallExpr& call) {
  return CheckOneKey(task, call, absl::StrCat("func `", call.Name, "' expects 1 args"));
}

// Without the key nothing is written. An empty text is still parsed, which gives false for the two
// flags and empty text for the other six keys.
ErrPtr UserAgent(Task& task, const CallExpr& call) {
  std::optional<std::string> text = KeyText(task, call);
  if (!text) return nullptr;
  textproc::UserAgent ua = textproc::ParseUserAgent(*text);
  const script::Input* in = task.InData();
  addKey2PtWithVal(in, "isMobile", ua.mobile, DType::kBool, 0);
  addKey2PtWithVal(in, "isBot", ua.bot, DType::kBool, 0);
  addKey2PtWithVal(in, "os", std::move(ua.os), DType::kStr, 0);
  addKey2PtWithVal(in, "browser", std::move(ua.browser), DType::kStr, 0);
  addKey2PtWithVal(in, "browserVer", std::move(ua.browser_version), DType::kStr, 0);
  addKey2PtWithVal(in, "engine", std::move(ua.engine), DType::kStr, 0);
  addKey2PtWithVal(in, "engineVer", std::move(ua.engine_version), DType::kStr, 0);
  // Replaces the source when that key is itself called `ua`, as in user_agent(ua); the text was
  // already copied and parsed by then.
  addKey2PtWithVal(in, "ua", std::move(ua.platform), DType::kStr, 0);
  return nullptr;
}

}  // namespace

absl::StatusOr<bool> CIDRContains(std::string_view ip, std::string_view prefix) {
  absl::StatusOr<web::IPPrefix> p = web::ParsePrefix(prefix);
  if (!p.ok()) return p.status();
  absl::StatusOr<web::IPAddr> addr = web::ParseAddr(ip);
  if (!addr.ok()) return addr.status();
  return p->Contains(*addr);
}

absl::StatusOr<std::map<std::string, std::string>> GeoIPHandle(const IPdb* db,
                                                               std::string_view ip) {
  // A missing database is an empty result and not an error, so geoip neither writes nor logs
  // anything.
  if (db == nullptr) return std::map<std::string, std::string>{};
  absl::StatusOr<IPdbRecord> rec = db->Geo(ip);
  // An address that the database cannot answer is passed on as an error, which geoip logs before
  // leaving the point alone.
  if (!rec.ok()) return rec.status();
  // The record's Region is published under the name "province"; the other three keep their names
  // in lower case.
  return std::map<std::string, std::string>{{"city", std::move(rec->City)},
                                            {"province", std::move(rec->Region)},
                                            {"country", std::move(rec->Country)},
                                            {"isp", std::move(rec->Isp)}};
}

Builtin CIDRBuiltin() {
  Builtin b;
  b.name = "cidr";
  // The check must stay paired with the call: CIDR reads Param[0] and Param[1] without looking at
  // the count. The same holds for the single argument of geoip and user_agent.
  b.check = CIDRChecking;
  b.call = CIDR;
  b.categories = {"Network"};
  b.en = {"fn cidr(ip: str, prefix: str) bool",
          "Tells whether the IP address lies in the CIDR block. Host bits written in the block "
          "are ignored; an IPv4 address is never inside an IPv6 block, nor an IPv4-mapped IPv6 "
          "address inside an IPv4 block. A malformed address or block gives false.",
          "- `ip`: the address, a string or the key holding it\n- `prefix`: the block, such as "
          "\"192.0.2.0/24\"",
          "ip = \"192.0.2.233\"\nif cidr(ip, \"192.0.2.1/24\") {\n    add_key(internal, true)\n}"};
  // Assigned after b.en because it reuses the English example; swapping the two would leave the
  // Chinese text with an empty one. The other two built-ins depend on this order as well.
  b.zh = {"fn cidr(ip: str, prefix: str) bool",
          "判断 IP 地址是否在 CIDR 网段内。网段中的主机位会被忽略；IPv4 地址不属于任何 IPv6 网段，"
          "IPv4 映射的 IPv6 地址也不属于 IPv4 网段。地址或网段格式错误时返回 false。",
          "- `ip`: IP 地址，字符串或存放它的 key\n- `prefix`: 网段，例如 \"192.0.2.0/24\"",
          b.en.example};
  return b;
}

Builtin GeoIPBuiltin() {
  Builtin b;
  b.name = "geoip";
  b.check = GeoIPChecking;
  b.call = GeoIP;
  b.categories = {"Network"};
  // The text promises an unchanged point on failure, which rests on the early returns in GeoIP.
  b.en = {"fn geoip(ip: str)",
          "Looks the IP address held by the key up in the IP database and writes the keys "
          "`city`, `province`, `country` and `isp`. Without a database, or when the address is "
          "unknown to it, the point is left unchanged.",
          "- `ip`: the key holding the address", "geoip(client_ip)"};
  b.zh = {"fn geoip(ip: str)",
          "在 IP 库中查询 key 中的 IP 地址，写入 `city`、`province`、`country` 和 `isp`。"
          "没有 IP 库或查不到地址时数据不变。",
          "- `ip`: 存放 IP 地址的 key", b.en.example};
  return b;
}

Builtin UserAgentBuiltin() {
  Builtin b;
  b.name = "user_agent";
  b.check = UserAgentChecking;
  b.call = UserAgent;
  b.categories = {"Other"};
  // The eight names listed here are the keys UserAgent writes, so a change to either list has to
  // be made in both.
  b.en = {"fn user_agent(key: str)",
          "Parses the User-Agent text held by the key and writes `isMobile`, `isBot`, `os`, "
          "`browser`, `browserVer`, `engine`, `engineVer` and `ua` (the platform, such as "
          "\"Windows\" or \"iPhone\"). All eight keys are written on every call.",
          "- `key`: the key holding the User-Agent text", "user_agent(userAgent)"};
  b.zh = {"fn user_agent(key: str)",
          "解析 key 中的 User-Agent，写入 `isMobile`、`isBot`、`os`、`browser`、`browserVer`、"
          "`engine`、`engineVer` 和 `ua`（平台，如 \"Windows\"、\"iPhone\"）。每次调用都写入这八个 "
          "key。",
          "- `key`: 存放 User-Agent 的 key", b.en.example};
  return b;
}

}  // namespace qv::scripthost::netfn
