/*
 * Turns named script texts into linked, runnable scripts. ParseScript parses and checks each text
 * on its own, then starts a depth-first walk from each script that passed, storing in every `use`
 * call a pointer to its target, which RefScript reads back. Errors travel up the walk and gain one
 * call position per level. All scripts of a compilation live in one ScriptSet, which the returned
 * handles share.
 */
#include "script/engine.h"

#include <algorithm>
#include <optional>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/strview.h"
#include "script/parser.h"

namespace qv::script {
namespace {

// Owns every script of one compilation; handles alias into it.
struct ScriptSet {
  // Held by pointer so that a script's address stays the same when the vector grows; the maps and
  // linked calls keep raw addresses.
  std::vector<std::unique_ptr<Script>> scripts;
};

// State of the link walks. The linked map is shared by all roots, while root and ref_pos are set
// anew for each.
struct Linker {
  const std::map<std::string, Script*>& compiled;
  const std::map<std::string, CompileError>& errors;
  std::map<std::string, Script*> linked;
  std::string root;
  LnColPos ref_pos = kInvalidLnColPos;

  CompileError Fail(std::unique_ptr<PlError> e) { return {std::shared_ptr<const PlError>(std::move(e)), {}}; }

  // Empty optional on success.
  std::optional<CompileError> Dfs(const std::string& name, Script* script, SearchPath& path) {
    // A script linked earlier is not walked again, whichever root reached it first.
    if (linked.contains(name)) return std::nullopt;
    if (absl::Status s = path.Push(name); !s.ok()) {
      return Fail(NewErr(root, ref_pos, base::ToStd(s.message())));
    }
    for (CallExpr* call_expr : script->CallRef) {
      absl::StatusOr<std::string> ref = getParamRefScript(call_expr);
      // A malformed reference becomes a plain error without a position.
      if (!ref.ok()) return CompileError{nullptr, ref.status()};
      CallExpr& call = *call_expr;
      // Set before descending, because a cycle is noticed by the Push in the nested call, which
      // needs the position of this one.
      ref_pos = call.NamePos;
      auto it = compiled.find(*ref);
      if (it == compiled.end()) {
        auto e = errors.find(*ref);
        if (e != errors.end() && e->second.pl != nullptr) {
          // The stored error belongs to the used script and must keep its own chain, so the
          // caller's position goes on a copy.
          auto copy = e->second.pl->Copy();
          copy->ChainAppend(name, call.NamePos);
          return Fail(std::move(copy));
        }
        if (e != errors.end()) return e->second;
        return Fail(NewErr(name, call.NamePos, absl::StrCat("script ", *ref, " not found")));
      }
      // The cast matters: any_cast matches the exact type, so a stored Script* would make
      // RefScript return null.
      call.PrivateData = static_cast<const Script*>(it->second);
      if (auto err = Dfs(*ref, it->second, path)) {
        if (err->pl == nullptr) return err;
        auto copy = err->pl->Copy();
        // Each level adds its call while unwinding, so the chain runs from the innermost call to
        // the outermost.
        copy->ChainAppend(name, call.NamePos);
        return Fail(std::move(copy));
      }
    }
    // Recorded once all references have succeeded. A failed walk leaves both the map and the path
    // as they are, and the next root gets a fresh path.
    linked[name] = script;
    path.Pop();
    return std::nullopt;
  }
};

}  // namespace

std::string CompileError::Error() const {
  return pl ? pl->Error() : std::string(base::ToStd(other.message()));
}

// On a repeat the path stays unchanged: with a.p and b.p on it, pushing a.p reports "a.p -> b.p ->
// a.p".
absl::Status SearchPath::Push(const std::string& name) {
  if (std::find(path_.begin(), path_.end(), name) != path_.end()) {
    std::string text = String();
    return absl::InvalidArgumentError(absl::StrCat("circular dependency: ", text, " -> ", name));
  }
  path_.push_back(name);
  return absl::OkStatus();
}

void SearchPath::Pop() {
  if (!path_.empty()) path_.pop_back();
}

std::string SearchPath::String() const { return absl::StrJoin(path_, " -> "); }

absl::StatusOr<std::string> getParamRefScript(const CallExpr* call) {
  if (call == nullptr) return absl::InvalidArgumentError("nil ptr");
  const CallExpr& c = *call;
  if (c.Name != "use") return absl::InvalidArgumentError("function name is not 'use'");
  if (c.Param.size() != 1) return absl::InvalidArgumentError("the number of parameters is not 1");
  const Node* p = c.Param[0];
  if (p == nullptr || p->Type() != NodeType::kStringLiteral) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "param type expects StringLiteral got `%s`", String(p ? p->Type() : NodeType::kInvalid)));
  }
  return p->AsStringLiteral().Val;
}

const Script* RefScript(const CallExpr& call) {
  // The pointer form of any_cast gives null for an empty or differently typed value instead of
  // throwing.
  const Script* const* s = std::any_cast<const Script*>(&call.PrivateData);
  return s == nullptr ? nullptr : *s;
}

CompileResult ParseScript(const std::map<std::string, std::string>& scripts,
                          std::shared_ptr<const FuncCallTable> funcCall,
                          std::shared_ptr<const FuncCheckTable> funcCheck) {
  // A null check table counts as an empty one, so a script with a known call is then refused.
  static const FuncCheckTable kNoChecks;
  const FuncCheckTable& checks = funcCheck ? *funcCheck : kNoChecks;
  auto set = std::make_shared<ScriptSet>();
  CompileResult out;
  std::map<std::string, Script*> compiled;
  for (const auto& [name, text] : scripts) {
    ParseResult parsed = ParsePipeline(name, text);
    if (parsed.err != nullptr) {
      out.errors[name] = {std::shared_ptr<const PlError>(std::move(parsed.err)), {}};
      continue;
    }
    if (parsed.tree == nullptr) {
      out.errors[name] = {nullptr, absl::InternalError("unexpected error")};
      continue;
    }
    auto s = std::make_unique<Script>();
    s->FuncCall = funcCall;
    s->Name = name;
    s->Content = text;
    s->Tree = std::move(parsed.tree);
    if (ErrPtr err = s->Check(checks)) {
      out.errors[name] = {std::shared_ptr<const PlError>(std::move(err)), {}};
      set->scripts.push_back(std::move(s));  // its call nodes may hold check data
      continue;
    }
    compiled[name] = s.get();
    set->scripts.push_back(std::move(s));
  }
  Linker linker{compiled, out.errors, {}, {}, kInvalidLnColPos};
  // Names here cannot clash with those in out.errors, since a script that failed to parse or check
  // never entered compiled.
  std::map<std::string, CompileError> link_errors;
  for (const auto& [name, script] : compiled) {
    SearchPath path;
    linker.root = name;
    linker.ref_pos = kInvalidLnColPos;
    if (auto err = linker.Dfs(name, script, path)) link_errors[name] = std::move(*err);
  }
  for (auto& [name, err] : link_errors) out.errors[name] = std::move(err);
  for (const auto& [name, script] : linker.linked) {
    // The handle points at one script but shares ownership of the whole set, so the targets of its
    // `use` calls stay alive with it.
    if (!link_errors.contains(name)) out.compiled[name] = std::shared_ptr<const Script>(set, script);
  }
  return out;
}

}  // namespace qv::script
