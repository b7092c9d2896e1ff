/*
 * Expands %{NAME} references into one regular expression, compiles it and reads named captures out
 * of texts. DenormalizePattern finds the references, fetches their finished expansions from a
 * store and splices them in as groups; DenormalizePatternsFromMap builds such a table by walking
 * dependencies depth first. CompilePattern turns the result into a GrokRegexp, with a second,
 * leaner expression when the pattern has guards. Run picks between the two for a given text and
 * returns one string per entry of the name list, an order the Get functions depend on.
 */
#include "script/grok.h"

#include "gotext/go_literal_number.h"

#include <charconv>
#include <functional>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "gotext/go_regexp.h"
#include "gotext/go_strconv.h"
#include "gotext/go_strings.h"
#include "base/go_utf8.h"
#include "base/strview.h"
#include "re2/re2.h"

namespace qv::script {
namespace {

// Script-defined patterns can nest references exponentially; stop the
// expansion long before it exhausts memory.
constexpr size_t kMaxDenormalized = 1u << 20;

bool IsWord(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsRefChar(char c) { return IsWord(c) || c == '-' || c == '.'; }

struct Ref {
  std::string whole;  // %{...}
  std::string inner;
  size_t pos;
};

// The references of a text, leftmost first and not overlapping.
std::vector<Ref> FindRefs(std::string_view s) {
  std::vector<Ref> refs;
  size_t i = 0;
  while (i + 1 < s.size()) {
    if (s[i] != '%' || s[i + 1] != '{') {
      ++i;
      continue;
    }
    size_t j = i + 2;
    int parts = 0;
    bool ok = false;
    // Reads up to three non-empty parts split by colons: INT:n:int passes, while a fourth part or
    // an empty one, as in DATA:, ends the attempt.
    while (true) {
      size_t start = j;
      while (j < s.size() && IsRefChar(s[j])) ++j;
      if (j == start) break;
      ++parts;
      if (j < s.size() && s[j] == '}') {
        ok = true;
        break;
      }
      if (j < s.size() && s[j] == ':' && parts < 3) {
        ++j;
        continue;
      }
      break;
    }
    // Moves on by one byte, not past the failed text, so %{%{INT} still yields the reference at
    // offset 2.
    if (!ok) {
      ++i;
      continue;
    }
    refs.push_back(
        {std::string(s.substr(i, j + 1 - i)), std::string(s.substr(i + 2, j - i - 2)), i});
    i = j + 1;
  }
  return refs;
}

// \w+([-.]\w+)*
bool ValidName(std::string_view n) {
  // With word characters at both ends, comparing neighbours is enough: a-b passes, a-.b fails at
  // the dot.
  if (n.empty() || !IsWord(n.front()) || !IsWord(n.back())) return false;
  for (size_t i = 1; i < n.size(); ++i) {
    if (!IsWord(n[i]) && !IsWord(n[i - 1])) return false;
  }
  return true;
}

// The result has at least one part, even for an empty text, so callers may read element 0. The
// views point into s and must not outlive it.
std::vector<std::string_view> SplitColon(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ':') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool ValidInner(std::string_view inner) {
  std::vector<std::string_view> p = SplitColon(inner);
  if (!ValidName(p[0])) return false;
  if (p.size() >= 3) {
    static const std::array<std::string_view, 5> kTypes = {"string", "str", "float", "int", "bool"};
    if (std::find(kTypes.begin(), kTypes.end(), p[2]) == kTypes.end()) return false;
  }
  return true;  // the capture name's characters were checked by the scanner
}

// Which bytes of an expression stand outside escapes, \Q...\E and character
// classes (a class's opening bracket does); `closed` is false when the text
// ends inside one of them.
struct PlainScan {
  std::vector<bool> plain;
  bool closed = true;
};

// Walks the text once. Escapes are handled before classes, so \] does not close a class. In \([(](
// the plain bytes are the bracket at offset 2 and the last parenthesis at 5.
PlainScan ScanPlain(std::string_view re) {
  PlainScan out;
  out.plain.assign(re.size(), false);
  bool in_class = false;
  for (size_t i = 0; i < re.size(); ++i) {
    char c = re[i];
    if (c == '\\') {
      size_t end = i + 2;
      if (i + 1 == re.size()) {
        out.closed = false;
      } else if (re[i + 1] == 'Q') {
        size_t e = re.find("\\E", i + 2);
        if (e == std::string_view::npos) out.closed = false;
        end = e == std::string_view::npos ? re.size() : e + 2;
      }
      // Lands on the last byte of the escape, as the loop adds one; the min covers a lone
      // backslash at the end.
      i = std::min(end, re.size()) - 1;
      continue;
    }
    if (in_class) {
      // Skips a named class such as [:alpha:] whole, because its bracket does not end the
      // surrounding class.
      if (c == '[' && i + 1 < re.size() && re[i + 1] == ':') {
        size_t e = re.find(":]", i + 2);
        if (e != std::string_view::npos) i = e + 1;
        continue;
      }
      if (c == ']') in_class = false;
      continue;
    }
    out.plain[i] = true;
    if (c == '[') {
      in_class = true;
      // A ] directly after [ or [^ is a literal member, so []a] closes at its second ].
      if (i + 1 < re.size() && re[i + 1] == '^') ++i;
      if (i + 1 < re.size() && re[i + 1] == ']') ++i;
    }
  }
  if (in_class) out.closed = false;
  return out;
}

// Only named groups are ever read, and every %{...} adds a group: matching
// runs much faster when the unnamed ones do not capture.
std::string UnnamedGroupsNonCapturing(std::string_view re) {
  const std::vector<bool> plain = ScanPlain(re).plain;
  std::string out;
  out.reserve(re.size() + re.size() / 4);
  for (size_t i = 0; i < re.size(); ++i) {
    out.push_back(re[i]);
    // An escaped parenthesis or one inside a class is literal and stays. (\d\d){1,2} becomes
    // (?:\d\d){1,2}, while (?P<n>x) is left alone.
    if (plain[i] && re[i] == '(' && (i + 1 == re.size() || re[i + 1] != '?')) out += "?:";
  }
  return out;
}

// strconv.ParseInt(s, 0, 64), 0 on any error.
int64_t LooseInt(std::string_view s) { return gotext::ParseIntLiteral(s).value_or(0); }

// strconv.ParseFloat(s, 64), 0 on any error.
double LooseFloat(std::string_view s) { return gotext::ParseFloatLiteral(s).value_or(0); }

std::string TrimZeroDecimal(std::string_view s) {
  size_t dot = s.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == s.size()) return std::string(s);
  for (size_t i = dot + 1; i < s.size(); ++i) {
    if (s[i] != '0') return std::string(s);
  }
  return std::string(s.substr(0, dot));
}

}  // namespace

// A failed conversion gives 0 or false, not an error; a type other than int, float or bool keeps
// the text.
GrokValue CastValue(std::string_view type, std::string_view text) {
  if (type == "int") return LooseInt(TrimZeroDecimal(text));
  if (type == "float") return LooseFloat(text);
  if (type == "bool") {
    absl::StatusOr<bool> b = gotext::ParseBool(text);
    return b.ok() && *b;
  }
  return std::string(text);
}

PatternPtr PatternStorage::GetPattern(std::string_view name) const {
  for (const auto& m : maps_) {
    if (auto it = m.find(base::ToAbsl(name)); it != m.end()) return it->second;
  }
  return nullptr;
}

void PatternStorage::SetPattern(std::string_view name, PatternPtr p) {
  // Without maps the definition is dropped. A name also present in an earlier map stays hidden, as
  // GetPattern returns its first hit.
  if (maps_.empty()) return;
  maps_.back()[std::string(name)] = std::move(p);
}

// Stored patterns must be fully expanded already, because their text is spliced in as it stands.
// %{INT:n:int} becomes (?P<n>(?:[+-]?(?:[0-9]+))) with n recorded as int. A malformed or unknown
// reference, or an oversized result, ends the expansion with an error.
absl::StatusOr<PatternPtr> DenormalizePattern(
    std::string_view text, const std::vector<const PatternStorageIface*>& stores) {
  std::map<std::string, std::string> types;
  std::string work(text);
  // The lean form swaps referenced expansions for their lean forms, which is
  // only sound when each one sits outside escapes and classes in the result.
  const PlainScan scan = ScanPlain(text);
  bool closed = scan.closed;
  std::vector<std::string> guards;
  struct Swap {
    std::string whole, open;
    PatternPtr found;
  };
  std::vector<Swap> swaps;
  for (const Ref& ref : FindRefs(text)) {
    if (!ValidInner(ref.inner)) {
      return absl::InvalidArgumentError(absl::StrFormat("invalid pattern `%%{%s}`", ref.inner));
    }
    std::vector<std::string_view> p = SplitColon(ref.inner);
    std::string capture;
    if (p.size() >= 2) {
      capture = std::string(p[1]);
      for (char& c : capture) {
        // A dash or dot becomes an underscore, so user-name is captured, typed and looked up as
        // user_name.
        if (!IsWord(c)) c = '_';
      }
    }
    if (p.size() >= 3) types[capture] = (p[2] == "string" || p[2] == "str") ? "str" : std::string(p[2]);
    PatternPtr found = stores.empty() || stores[0] == nullptr ? nullptr : stores[0]->GetPattern(p[0]);
    if (found == nullptr) {
      return absl::NotFoundError(absl::StrFormat("no pattern foud for %%{%s}", p[0]));
    }
    // A type declared in this text wins over an inherited one in either order: the assignment
    // above overwrites, emplace does not.
    for (const auto& [k, v] : found->varb_type()) types.emplace(k, v);
    // ref.pos is an offset into the original text, which scan describes; offsets in work shift as
    // references are replaced.
    closed = closed && scan.plain[ref.pos] && found->Closed();
    const LeanForm* lean = found->Lean();
    if (lean != nullptr) {
      for (const std::string& g : lean->guards) {
        if (std::find(guards.begin(), guards.end(), g) == guards.end()) guards.push_back(g);
      }
    }
    // The group keeps an alternation inside the expansion from splitting the text around it, as
    // with a|b in x%{N}y.
    const std::string open = capture.empty() ? "(" : absl::StrCat("(?P<", capture, ">");
    // Replaces the occurrences of this exact reference together, so a repeated one finds nothing
    // left to do on its later pass.
    work = absl::StrReplaceAll(work, {{ref.whole, absl::StrCat(open, found->Denormalized(), ")")}});
    if (work.size() > kMaxDenormalized) {
      return absl::InvalidArgumentError("pattern too large after expansion");
    }
    swaps.push_back({ref.whole, open, found});
  }
  std::optional<LeanForm> lean;
  // Without guards there is no test for when a lean form applies, so none is made. A reference
  // that has no lean form contributes its full expansion, in the same kind of group.
  if (closed && !guards.empty()) {
    lean = LeanForm{std::string(text), std::move(guards)};
    for (const Swap& s : swaps) {
      const LeanForm* l = s.found->Lean();
      lean->expr = absl::StrReplaceAll(
          lean->expr, {{s.whole, absl::StrCat(s.open, l ? l->expr : s.found->Denormalized(), ")")}});
    }
  }
  return std::make_shared<const GrokPattern>(std::string(text), std::move(work), std::move(types),
                                             closed, std::move(lean));
}

namespace {

// The lean expression and the guards of a pattern, compiled; none when they
// do not compile or the lean expression's named groups differ.
std::pair<std::shared_ptr<const RE2>, std::shared_ptr<const RE2>> CompileLean(
    const GrokPattern& p, const RE2& full) {
  const LeanForm* form = p.Lean();
  if (form == nullptr) return {};
  auto lean = gotext::CompileGoRegexp(UnnamedGroupsNonCapturing(form->expr));
  // Case-insensitively: under (?i) a class such as [a-z] also takes U+017F
  // and U+212A, and the guards must see every text the reference could.
  auto guard =
      gotext::CompileGoRegexp(absl::StrCat("(?i)(?:", absl::StrJoin(form->guards, ")|(?:"), ")"));
  // Run indexes submatches by the group numbers of the full expression, so a lean one with other
  // numbers or names cannot stand in for it.
  if (!lean.ok() || !guard.ok() ||
      (*lean)->NumberOfCapturingGroups() != full.NumberOfCapturingGroups() ||
      (*lean)->CapturingGroupNames() != full.CapturingGroupNames()) {
    return {};
  }
  return {*lean, *guard};
}

}  // namespace

absl::StatusOr<std::shared_ptr<const GrokRegexp>> CompilePattern(std::string_view text,
                                                                 const PatternStorageIface* store) {
  // A null store is accepted; the text then expands only if it has no references.
  absl::StatusOr<PatternPtr> p = DenormalizePattern(text, {store});
  if (!p.ok()) return p.status();
  auto re = gotext::CompileGoRegexp(UnnamedGroupsNonCapturing((*p)->Denormalized()));
  if (!re.ok()) {
    // Report the error against the expression as the user's patterns made it.
    auto original = gotext::CompileGoRegexp((*p)->Denormalized());
    return original.ok() ? re.status() : original.status();
  }
  SubMatchName names;
  // Goes in group order. A repeated name gets an entry per group, and its first entry is pointed
  // at the later group: groups a, b, a give the indexes 3, 2, 3.
  for (const auto& [group, name] : (*re)->CapturingGroupNames()) {
    auto it = std::find(names.name.begin(), names.name.end(), name);
    if (it != names.name.end()) names.subexpIndex[it - names.name.begin()] = group;
    names.name.push_back(name);
    names.subexpIndex.push_back(group);
  }
  // One more for group 0, the whole match.
  names.subexpCount = (*re)->NumberOfCapturingGroups() + 1;
  auto [lean, guard] = CompileLean(**p, **re);
  return std::make_shared<const GrokRegexp>(*p, *re, std::move(names), std::move(lean),
                                            std::move(guard));
}

// Members are initialised in declaration order, so guard_ tests lean_, the argument having been
// moved from by then. The two are kept or dropped together.
GrokRegexp::GrokRegexp(PatternPtr pattern, std::shared_ptr<const re2::RE2> re, SubMatchName names,
                       std::shared_ptr<const re2::RE2> lean, std::shared_ptr<const re2::RE2> guard)
    : grokPattern_(std::move(pattern)),
      re_(std::move(re)),
      lean_(lean != nullptr && guard != nullptr ? std::move(lean) : nullptr),
      guard_(lean_ != nullptr ? std::move(guard) : nullptr),
      subMatchNames_(std::move(names)) {
  if (re_ == nullptr) return;
  for (const std::string& name : subMatchNames_.name) {
    std::vector<int>& groups = nameGroups_.emplace_back();
    for (const auto& [group, n] : re_->CapturingGroupNames()) {
      if (n == name) groups.push_back(group);
    }
  }
}

absl::StatusOr<std::vector<std::string>> GrokRegexp::Run(std::string_view content,
                                                         bool trim_space) const {
  if (re_ == nullptr) return absl::FailedPreconditionError("not compiled");
  const int n = subMatchNames_.subexpCount;
  thread_local std::vector<re2::StringPiece> groups;
  // Reuses one buffer per thread, which keeps concurrent runs apart, and clears what the previous
  // text left in it.
  groups.assign(n, re2::StringPiece());
  gotext::GoRegexpSubject subject(content);
  re2::StringPiece text(subject.Text().data(), subject.Text().size());
  const RE2* re = re_.get();
  // The guard search asks for no submatches. One hit anywhere sends the text to the full
  // expression, even if it lies outside the part that would match.
  if (lean_ != nullptr && !guard_->Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0)) {
    re = lean_.get();
  }
  if (!re->Match(text, 0, text.size(), RE2::UNANCHORED, groups.data(), n)) {
    return absl::NotFoundError("mismatch");
  }
  auto text_of = [&](int g) { return subject.Original(groups[g]); };
  std::vector<std::string> out;
  out.reserve(subMatchNames_.name.size());
  // Goes from the last group of a name back to the first that took part; a null data pointer marks
  // one that did not. With groups 1 and 3, and 3 unused, the text of group 1 is returned.
  for (const std::vector<int>& gs : nameGroups_) {
    std::string_view v;
    for (auto it = gs.rbegin(); it != gs.rend(); ++it) {
      if (groups[*it].data() != nullptr) {
        v = text_of(*it);
        break;
      }
    }
    out.emplace_back(trim_space ? gotext::GoTrimSpace(v) : v);
  }
  return out;
}

absl::StatusOr<std::vector<GrokValue>> GrokRegexp::RunWithTypeInfo(std::string_view content,
                                                                   bool trim_space) const {
  auto values = Run(content, trim_space);
  if (!values.ok()) return values.status();
  std::vector<GrokValue> out;
  out.reserve(values->size());
  // A repeated name resolves to its first entry, and Run gave its entries equal values.
  for (const std::string& name : subMatchNames_.name) out.push_back(GetValCastByName(name, *values).first);
  return out;
}

std::pair<std::string, bool> GrokRegexp::GetValByName(std::string_view name,
                                                      const std::vector<std::string>& values) const {
  const auto& names = subMatchNames_.name;
  // Values are paired with names by position, so a list of another length than Run returns is
  // refused.
  if (values.size() != names.size() || names.empty()) return {"", false};
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return {values[i], true};
  }
  return {"", false};
}

std::pair<GrokValue, bool> GrokRegexp::GetValAnyByName(std::string_view name,
                                                       const std::vector<GrokValue>& values) const {
  const auto& names = subMatchNames_.name;
  if (values.size() != names.size() || names.empty()) return {std::string(), false};
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return {values[i], true};
  }
  return {std::string(), false};
}

std::pair<GrokValue, bool> GrokRegexp::GetValCastByName(std::string_view name,
                                                        const std::vector<std::string>& values) const {
  auto [v, ok] = GetValByName(name, values);
  if (!ok) return {std::string(), false};
  const auto& types = grokPattern_->varb_type();
  auto it = types.find(std::string(name));
  if (it == types.end()) return {std::move(v), true};
  // The flag says that the name exists, not that the text converted: abc declared as int gives 0
  // and true.
  return {CastValue(it->second, v), true};
}

// Expands patterns after the ones they refer to, whatever order the map yields. A failure is
// recorded under its name and does not stop the rest. The result also holds patterns borrowed from
// the stores.
DenormalizedTable DenormalizePatternsFromMap(
    const absl::flat_hash_map<std::string, std::string>& patterns,
    const std::vector<const PatternStorageIface*>& stores,
    const absl::flat_hash_map<std::string, LeanForm>& lean_forms) {
  DenormalizedTable out;
  struct GraphNode {
    std::string text;
    std::vector<std::string> refs;
  };
  absl::flat_hash_map<std::string, GraphNode> nodes;
  for (const auto& [name, text] : patterns) {
    GraphNode n{text, {}};
    for (const Ref& r : FindRefs(text)) n.refs.push_back(std::string(SplitColon(r.inner)[0]));
    nodes.emplace(name, std::move(n));
  }
  for (auto& [name, n] : nodes) {
    for (const std::string& ref : n.refs) {
      // The map takes precedence over the stores, and the first store that knows a name wins.
      // Borrowed patterns count as finished and are not walked further.
      if (patterns.contains(ref) || out.patterns.contains(ref)) continue;
      for (const PatternStorageIface* s : stores) {
        if (PatternPtr p = s ? s->GetPattern(ref) : nullptr) {
          out.patterns[ref] = p;
          break;
        }
      }
    }
  }
  std::vector<std::string> path;
  std::function<absl::Status(const std::string&)> walk = [&](const std::string& name) -> absl::Status {
    // path holds the names being expanded. If A uses B and B uses A, reaching A again reports A ->
    // B -> A.
    if (std::find(path.begin(), path.end(), name) != path.end()) {
      std::vector<std::string> cycle = path;
      cycle.push_back(name);
      return absl::InvalidArgumentError(
          absl::StrCat("circular dependency: pattern ", absl::StrJoin(cycle, " -> ")));
    }
    path.push_back(name);
    // Takes the name off path on errors too; a leftover would make a later walk over it look like
    // a cycle.
    struct Pop {
      std::vector<std::string>& p;
      ~Pop() { p.pop_back(); }
    } pop{path};
    if (out.patterns.contains(name)) return absl::OkStatus();
    auto it = nodes.find(name);
    if (it == nodes.end()) {
      return absl::NotFoundError(absl::StrFormat("no pattern found for %%{%s}", name));
    }
    for (const std::string& ref : it->second.refs) {
      if (absl::Status s = walk(ref); !s.ok()) return s;
    }
    // The loop above has put the references of this pattern into out.patterns, so a store holding
    // a copy of that table can resolve them.
    PatternStorage store({out.patterns});
    absl::StatusOr<PatternPtr> p = DenormalizePattern(it->second.text, {&store});
    if (!p.ok()) return p.status();
    // A supplied lean form replaces one derived from references. GrokPattern has no setters, so a
    // new object carries over the expansion and types.
    if (auto lean = lean_forms.find(name); lean != lean_forms.end() && (*p)->Closed()) {
      p = std::make_shared<const GrokPattern>((*p)->Pattern(), (*p)->Denormalized(),
                                              (*p)->varb_type(), true, lean->second);
    }
    out.patterns[name] = *p;
    return absl::OkStatus();
  };
  for (const auto& [name, n] : nodes) {
    // Failed names are not cached, so a pattern that uses a broken one is walked again and gets
    // its own entry with the underlying cause.
    if (absl::Status s = walk(name); !s.ok()) out.errors[name] = std::string(base::ToStd(s.message()));
  }
  return out;
}

}  // namespace qv::script
