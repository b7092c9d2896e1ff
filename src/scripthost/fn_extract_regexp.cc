// kv_split, match and replace.

#include <map>
#include <memory>
#include <set>
#include <string>

#include "absl/strings/str_cat.h"
#include "base/strview.h"
#include "gotext/go_regexp.h"
#include "gotext/go_strings.h"
#include "scripthost/builtin.h"
#include "scripthost/fn_extract.h"
#include "scripthost/helpers.h"

namespace qv::scripthost::extract {
namespace {

using script::CallExpr;
using script::DType;
using script::Node;
using script::NodeType;
using script::Task;
using script::Value;
using RegexpPtr = std::shared_ptr<const re2::RE2>;

// Accepts null, which stands for an argument that was left out.
bool IsStringLiteral(const Node* n) { return n && n->Type() == NodeType::kStringLiteral; }
// The node must be a string literal. The checks below make sure of that before the run functions
// call this.
const std::string& LiteralText(const Node* n) { return n->AsStringLiteral().Val; }

// The expression kept on the call node by match's and replace's checks.
const re2::RE2* KeptRegexp(const CallExpr& c) {
  // match keeps its expression in Re and replace in PrivateData, so both places are tried. The
  // pointer form of any_cast gives null for an empty or different content, and both callers handle
  // null.
  if (c.Re != nullptr) return c.Re.get();
  const auto* kept = std::any_cast<RegexpPtr>(&c.PrivateData);
  return kept ? kept->get() : nullptr;
}

// kv_split's separators, compiled by its check.
struct KVSplitters {
  RegexpPtr field, value;
};

const KVSplitters& DefaultSplitters() {
  // Built on the first call and kept for the life of the process. Both patterns are fixed and
  // valid, so the results are used without a test.
  static const KVSplitters* d =
      new KVSplitters{*gotext::CompileGoRegexp(" "), *gotext::CompileGoRegexp("=")};
  return *d;
}

ErrPtr KVSplitChecking(Task& t, CallExpr& c) {
  // Puts named and positional arguments into one fixed order of seven slots. The numbers used
  // below and in KVSplit are positions in this list, so a change of order must be made in all of
  // them.
  absl::Status st =
      normalizeFuncArgsDeprecated(c,
                                  {"key", "field_split_pattern", "value_split_pattern", "trim_key",
                                   "trim_value", "include_keys", "prefix"},
                                  1);
  if (!st.ok()) return ErrAtName(t, c, std::string(st.message()));
  if (auto k = getKeyName(c.Param[0]); !k.ok()) {
    return ErrAt(t, c.Param[0], std::string(k.status().message()));
  }
  // Starts from the defaults so that a script can replace one separator and keep the other.
  KVSplitters splitters = DefaultSplitters();
  const std::pair<size_t, RegexpPtr*> separators[] = {{1, &splitters.field}, {2, &splitters.value}};
  // Indexed by argument position. The first entry is blank because a bad key is reported above
  // with its own message.
  const char* const names[] = {"",         "field_split_pattern", "value_split_pattern",
                               "trim_key", "trim_value",          "include_keys",
                               "prefix"};
  for (const auto& [i, slot] : separators) {
    const Node* n = c.Param[i];
    if (n == nullptr) continue;
    if (!IsStringLiteral(n)) {
      return ErrAtName(t, c,
                       absl::StrCat("param ", names[i], " expect StringLiteral, got ", KindOf(n)));
    }
    auto re = gotext::CompileGoRegexp(LiteralText(n));
    if (!re.ok()) return ErrAt(t, n, std::string(re.status().message()));
    *slot = *re;
  }
  // These three must be literals because KVSplit reads their text straight from the nodes without
  // running them. include_keys is run as an expression, so a variable is allowed there.
  for (size_t i : {3, 4, 6}) {
    if (const Node* n = c.Param[i]; n && !IsStringLiteral(n)) {
      return ErrAtName(t, c,
                       absl::StrCat("param ", names[i], " expect StringLiteral, got ", KindOf(n)));
    }
  }
  if (const Node* n = c.Param[5];
      n && n->Type() != NodeType::kIdentifier && n->Type() != NodeType::kListLiteral) {
    return ErrAtName(
        t, c,
        absl::StrCat("param include_keys expect ListInitExpr or Identifier, got ", KindOf(n)));
  }
  // The separators are compiled once here and reused by each run of the call. KVSplit looks for
  // exactly this type.
  c.PrivateData = std::move(splitters);
  return nullptr;
}

// The pairs of a text: pieces between field separators, each split at its
// first value separator; a later key replaces an earlier one.
std::map<std::string, std::string> kvSplit(std::string_view text, const KVSplitters& sp,
                                           std::string_view trim_key, std::string_view trim_value,
                                           const std::set<std::string, std::less<>>& include,
                                           std::string_view prefix) {
  // Ordered by key, so fields are written in key order and not in the order of the text.
  std::map<std::string, std::string> pairs;
  if (text.empty()) return pairs;
  for (const std::string& piece : gotext::GoSplit(*sp.field, text)) {
    // Gives two parts at most, so "a=1=2" becomes "a" and "1=2". A piece without a separator gives
    // one part and is skipped.
    std::vector<std::string> kv = gotext::GoSplit2(*sp.value, piece);
    if (kv.size() < 2) continue;
    std::string_view key = gotext::GoTrim(kv[0], trim_key);
    // The trimmed key is what include is compared with, and the prefix is added afterwards. With
    // trim_key "_" and prefix "p_", the key "_a" must be listed as "a" and is stored as "p_a".
    if (key.empty() || !include.contains(key)) continue;
    std::string_view value = trim_value.empty() ? kv[1] : gotext::GoTrim(kv[1], trim_value);
    pairs[absl::StrCat(base::ToAbsl(prefix), base::ToAbsl(key))] = std::string(value);
  }
  return pairs;
}

ErrPtr KVSplit(Task& t, const CallExpr& c) {
  auto text = t.GetKeyConv2Str(*getKeyName(c.Param[0]));
  const auto* sp = std::any_cast<KVSplitters>(&c.PrivateData);
  auto literal = [&](size_t i) {
    return c.Param[i] ? std::string_view(LiteralText(c.Param[i])) : std::string_view();
  };
  std::set<std::string, std::less<>> include;
  // Each condition that rules out a result leaves include empty: unreadable text, no compiled
  // separators, or no include_keys. The test below then covers them all with one answer, false.
  if (text.ok() && sp != nullptr && c.Param[5] != nullptr) {
    Value keys;
    if (ErrPtr e = script::RunStmt(t, c.Param[5], &keys)) return e;
    // A variable may hold anything at run time. A value that is not a list adds no keys, and
    // elements that are not strings are passed over, without an error in either case.
    if (const auto* l = std::get_if<script::ListPtr>(&keys.v); l && keys.type == DType::kList) {
      for (const script::Elem& e : (*l)->items) {
        if (const auto* s = std::get_if<std::string>(&e)) include.insert(*s);
      }
    }
  }
  if (include.empty()) {
    t.Regs.ReturnAppend(false, DType::kBool);
    return nullptr;
  }
  // Reading *text is allowed here because include can be filled only when text.ok() held.
  auto pairs = kvSplit(*text, *sp, literal(3), literal(4), include, literal(6));
  // Moving the values out leaves the number of pairs unchanged, so the test for empty below still
  // tells whether anything was found.
  for (auto& [k, v] : pairs) addKey2PtWithVal(t.InData(), k, std::move(v), DType::kStr, 0);
  t.Regs.ReturnAppend(!pairs.empty(), DType::kBool);
  return nullptr;
}

ErrPtr MatchChecking(Task& t, CallExpr& c) {
  if (c.Param.size() != 2) return ErrAtName(t, c, absl::StrCat("func ", c.Name, " expects 2 args"));
  if (!IsStringLiteral(c.Param[0])) {
    return ErrAt(t, c.Param[0], absl::StrCat("expect StringLiteral, got ", KindOf(c.Param[0])));
  }
  auto re = gotext::CompileGoRegexp(LiteralText(c.Param[0]));
  if (!re.ok()) {
    return ErrAt(t, c.Param[0],
                 absl::StrCat("func match: regexp compile failed: ", re.status().message()));
  }
  // Compiled once here, so Match does not parse the pattern again on each run.
  c.Re = *re;
  switch (c.Param[1]->Type()) {
    case NodeType::kStringLiteral:
    case NodeType::kIdentifier:
    case NodeType::kAttrExpr:
    // The type of a call's result is not known yet. If it turns out not to be a string, Match
    // returns false, as for match("b", len(1)).
    case NodeType::kCallExpr:
      return nullptr;
    default:
      return ErrAt(
          t, c.Param[1],
          absl::StrCat("expect StringLiteral, Identifier or AttrExpr, got ", KindOf(c.Param[1])));
  }
}

ErrPtr Match(Task& t, const CallExpr& c) {
  auto subject = getStr(t, c.Param[1]);
  const re2::RE2* re = KeptRegexp(c);
  bool matched = false;
  // A subject that cannot be read counts as no match and is only logged. Each path reaches the
  // single ReturnAppend below, so an expression around the call finds a value.
  if (!subject.ok()) {
    LogDebug(absl::StrCat("match: ", subject.status().message()));
  } else if (re != nullptr) {
    matched = gotext::GoMatchString(*re, *subject);
  }
  t.Regs.ReturnAppend(matched, DType::kBool);
  return nullptr;
}

ErrPtr ReplaceChecking(Task& t, CallExpr& c) {
  if (c.Param.size() != 3) return ErrAtName(t, c, absl::StrCat("func ", c.Name, " expects 3 args"));
  if (auto k = getKeyName(c.Param[0]); !k.ok()) {
    return ErrAt(t, c.Param[0], std::string(k.status().message()));
  }
  // The arguments are tested from left to right and the first problem is returned, so a bad
  // pattern hides a bad replacement.
  if (!IsStringLiteral(c.Param[1])) {
    return ErrAt(t, c.Param[1], absl::StrCat("expect StringLiteral, got ", KindOf(c.Param[1])));
  }
  auto re = gotext::CompileGoRegexp(LiteralText(c.Param[1]));
  if (!re.ok()) {
    return ErrAt(t, c.Param[1],
                 absl::StrCat("regular expression ", LiteralText(c.Param[1]),
                              " parse err: ", re.status().message()));
  }
  if (!IsStringLiteral(c.Param[2])) {
    return ErrAt(t, c.Param[2], absl::StrCat("expect StringLiteral, got ", KindOf(c.Param[2])));
  }
  c.PrivateData = *re;
  return nullptr;
}

ErrPtr Replace(Task& t, const CallExpr& c) {
  std::string key = *getKeyName(c.Param[0]);
  auto text = t.GetKeyConv2Str(key);
  const re2::RE2* re = KeptRegexp(c);
  // A missing key is normal for a record without that field, so the script goes on and nothing is
  // written.
  if (!text.ok() || re == nullptr) {
    LogDebug(absl::StrCat("key `", key, "' not exist, ignored"));
    return nullptr;
  }
  // The bound goes into the replacing itself, because a short text can grow very large: 4096
  // matches with 16384 bytes each would need 64 MiB. A result longer than the bound is the sign
  // that it was passed.
  std::string replaced =
      gotext::GoReplaceAllString(*re, *text, LiteralText(c.Param[2]), script::kMaxStringLen);
  // Returns before the write, so the field keeps its old text.
  if (replaced.size() > script::kMaxStringLen) return t.NewRunError(c.NamePos, "string too long");
  // The result is stored as a string even if the field held a number before.
  addKey2PtWithVal(t.InData(), key, std::move(replaced), DType::kStr, 0);
  return nullptr;
}

}  // namespace

absl::Status RegisterRegexpBuiltins(Registry& r) {
  // Each entry joins a name to its check and its run function. The pairing matters because the run
  // function relies on what its own check tested and stored on the call node.
  return AddAll(
      r,
      {
          Declare("kv_split", KVSplitChecking, KVSplit,
                  "fn kv_split(key, field_split_pattern = \" \", value_split_pattern = \"=\", "
                  "trim_key = \"\", trim_value = \"\", include_keys = [], prefix = \"\") bool",
                  "Splits the text of `key` into key-value pairs by two regular expressions and "
                  "writes the pairs whose keys are in `include_keys` as fields.",
                  "用两个正则表达式把 `key` 的文本拆成键值对，并把键在 `include_keys` "
                  "中的键值对写为字段。",
                  {"RegExp"}),
          Declare("match", MatchChecking, Match, "fn match(pattern: str, s: str) bool",
                  "Whether the regular expression matches anywhere in the text.",
                  "正则表达式是否匹配文本中的任意位置。", {"RegExp"}),
          Declare("replace", ReplaceChecking, Replace,
                  "fn replace(key: str, regex: str, replace_str: str)",
                  "Replaces every match of the regular expression in the text of `key`; `$1` and "
                  "`$name` stand for groups.",
                  "替换 `key` 文本中正则表达式的每个匹配；`$1` 和 `$name` 代表分组。", {"RegExp"}),
      });
}

}  // namespace qv::scripthost::extract
