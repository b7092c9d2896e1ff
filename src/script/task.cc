/*
 * Keeps the state of a script run and hands run contexts out from a thread-local pool. GetContext
 * takes a Task and opens its outermost scope, which the methods using scopes_.back() rely on;
 * PutContext strips the run's state and puts the Task back. A variable is looked up from the
 * innermost scope outwards along Before, then in the input point; a pattern follows the same
 * chain, then the default table. Writes change scopes, not the point.
 */
#include "script/task.h"

#include "absl/strings/str_cat.h"
#include "base/strview.h"

namespace qv::script {
namespace {

// Kept apart from the grok package's table, so neither changes the other.
const absl::flat_hash_map<std::string, PatternPtr>& DefaultPatterns() {
  static const auto* table =
      new absl::flat_hash_map<std::string, PatternPtr>(CopyDenormalizedDefalutPatterns());
  return *table;
}

struct Pool {
  std::vector<std::unique_ptr<Task>> free;
};
thread_local Pool t_pool;

}  // namespace

absl::StatusOr<Varb> Stack::Get(std::string_view name) const {
  for (const Stack* s = this; s != nullptr; s = s->Before) {
    if (auto it = s->Data.find(base::ToAbsl(name)); it != s->Data.end()) return it->second;
  }
  return absl::NotFoundError("not found");
}

// Overwrites the nearest existing record of the name and creates one in this scope only when the
// whole chain lacks it. With x held by an outer scope, setting x from an inner one changes the
// outer x, which keeps the new value after the inner scope ends.
void Stack::Set(std::string_view name, Elem value, DType type) {
  for (Stack* s = this; s != nullptr; s = s->Before) {
    if (auto it = s->Data.find(base::ToAbsl(name)); it != s->Data.end()) {
      it->second = {std::move(value), type};
      return;
    }
  }
  Data.insert_or_assign(std::string(name), Varb{std::move(value), type});
}

void Stack::Clear() {
  Data.clear();
  CheckPattern.reset();
}

PatternPtr Stack::GetPattern(std::string_view name) const {
  for (const Stack* s = this; s != nullptr; s = s->Before) {
    if (s->CheckPattern == nullptr) continue;
    if (auto it = s->CheckPattern->find(base::ToAbsl(name)); it != s->CheckPattern->end()) {
      return it->second;
    }
  }
  return nullptr;
}

// Unlike Set, this writes to this scope alone, so an outer pattern of the same name is hidden, not
// replaced. The map is made on first use, and GetPattern skips scopes without one.
void Stack::SetPattern(std::string_view name, PatternPtr p) {
  if (CheckPattern == nullptr) {
    CheckPattern = std::make_unique<absl::flat_hash_map<std::string, PatternPtr>>();
  }
  (*CheckPattern)[std::string(name)] = std::move(p);
}

void PlReg::Reset() {
  // Slots are filled from 0 without gaps, so clearing the first count_ of them drops all held
  // values.
  for (unsigned i = 0; i < count_; ++i) {
    regsValDType_[i] = DType::kVoid;
    r0r5_[i] = std::monostate{};
  }
  count_ = 0;
}

bool PlReg::ReturnAppend(Elem value, DType type) {
  if (count_ >= kRegs) return false;
  r0r5_[count_] = std::move(value);
  regsValDType_[count_] = type;
  ++count_;
  return true;
}

absl::StatusOr<Value> PlReg::Get(unsigned index) const {
  // The bound is the capacity, not Count(): an index between count_ and 5 succeeds and gives
  // whatever the slot holds.
  if (index >= kRegs) return absl::OutOfRangeError(absl::StrCat("invalid r", index));
  return Value{r0r5_[index], regsValDType_[index]};
}

std::pair<std::any, bool> Task::PValue(std::string_view key) const {
  if (auto it = private_.find(base::ToAbsl(key)); it != private_.end()) return {it->second, true};
  return {std::any(), false};
}

// The result points into a flat_hash_map, so adding a variable to that scope can move the record
// and leave the pointer dangling.
Varb* Task::FindVarb(std::string_view name) {
  for (Stack* s = scopes_.back().get(); s != nullptr; s = s->Before) {
    if (auto it = s->Data.find(base::ToAbsl(name)); it != s->Data.end()) return &it->second;
  }
  return nullptr;
}

bool Task::Lookup(std::string_view name, Value* out) const {
  if (Varb* v = const_cast<Task*>(this)->FindVarb(name)) {
    *out = {v->Value, v->DType};
    return true;
  }
  return input_ != nullptr && input_->Get(name, out);
}

void Task::SetVarb(std::string_view name, Elem value, DType type) {
  scopes_.back()->Set(AliasName(name), std::move(value), type);
}

absl::StatusOr<Varb> Task::GetKey(std::string_view key) const {
  Value v;
  if (!Lookup(AliasName(key), &v)) return absl::NotFoundError("key not found");
  return Varb{std::move(v.v), v.type};
}

absl::StatusOr<std::string> Task::GetKeyConv2Str(std::string_view key) const {
  Value v;
  if (!Lookup(AliasName(key), &v)) return absl::NotFoundError("nil");
  return Conv2String(v.v, v.type);
}

const FuncCall* Task::GetFuncCall(std::string_view name) const {
  if (funcCall_ == nullptr) return nullptr;
  auto it = funcCall_->find(base::ToAbsl(name));
  return it == funcCall_->end() ? nullptr : &it->second;
}

const FuncCheck* Task::GetFuncCheck(std::string_view name) const {
  if (funcCheck_ == nullptr) return nullptr;
  auto it = funcCheck_->find(base::ToAbsl(name));
  return it == funcCheck_->end() ? nullptr : &it->second;
}

void Task::StackEnterNew() {
  std::unique_ptr<Stack> s;
  if (spare_.empty()) {
    s = std::make_unique<Stack>();
  } else {
    s = std::move(spare_.back());
    spare_.pop_back();
  }
  // The link must be taken before the push; afterwards back() would be the new scope itself and a
  // chain walk would never end. Scopes are held by unique_ptr, so Before stays valid when the
  // vector grows.
  s->Before = scopes_.empty() ? nullptr : scopes_.back().get();
  scopes_.push_back(std::move(s));
}

void Task::StackExitCur() {
  if (scopes_.size() <= 1) return;  // the outermost scope stays for the run
  scopes_.back()->Clear();
  scopes_.back()->Before = nullptr;
  spare_.push_back(std::move(scopes_.back()));
  scopes_.pop_back();
}

void Task::StackClear() { scopes_.back()->Clear(); }

PatternPtr Task::GetPattern(std::string_view name) const {
  if (PatternPtr p = scopes_.back()->GetPattern(name)) return p;
  const auto& defaults = DefaultPatterns();
  auto it = defaults.find(base::ToAbsl(name));
  return it == defaults.end() ? nullptr : it->second;
}

void Task::SetPattern(std::string_view name, PatternPtr p) {
  scopes_.back()->SetPattern(name, std::move(p));
}

bool Task::StmtRetrun() {
  // A stop request is latched in procExit_, and from then on the signal is not polled again.
  if (!procExit_ && signal_ != nullptr && signal_->ExitSignal()) procExit_ = true;
  return procExit_ || loopBreak_ || loopContinue_;
}

bool Task::ProcExit() {
  if (!procExit_ && signal_ != nullptr && signal_->ExitSignal()) procExit_ = true;
  return procExit_;
}

Task* GetContext() {
  std::unique_ptr<Task> t;
  if (t_pool.free.empty()) {
    t = std::make_unique<Task>();
  } else {
    t = std::move(t_pool.free.back());
    t_pool.free.pop_back();
  }
  t->StackEnterNew();
  return t.release();
}

void PutContext(Task* task) {
  std::unique_ptr<Task> t(task);
  t->Regs.Reset();
  while (t->scopes_.size() > 1) t->StackExitCur();
  t->scopes_.back()->Clear();
  // StackExitCur refuses to remove the last scope, so it is moved to spare_ by hand and clear()
  // drops the null entry left behind. scopes_ must end up empty, or the next GetContext would link
  // its outermost scope to a leftover.
  t->spare_.push_back(std::move(t->scopes_.back()));
  t->scopes_.clear();
  t->private_.clear();
  t->funcCall_ = nullptr;
  t->funcCheck_ = nullptr;
  t->input_ = nullptr;
  t->signal_ = nullptr;
  t->loopBreak_ = t->loopContinue_ = t->procExit_ = false;
  t->callRef_.clear();
  t->name_.clear();
  t_pool.free.push_back(std::move(t));
}

}  // namespace qv::script
