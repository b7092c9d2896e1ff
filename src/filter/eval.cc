// Evaluation of a parsed condition against one point's keys. Evaluation never
// fails: a comparison that cannot be made is false and its reason is logged.
// It runs on the form prepared when the text was parsed (program.h) and asks
// the source for each key once per evaluation.

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/go_quote.h"
#include "base/go_utf8.h"
#include "base/logger.h"
#include "filter/ast.h"
#include "filter/eval_log.h"
#include "filter/kvs.h"
#include "filter/program.h"
#include "re2/re2.h"

namespace qv::filter {
namespace {

// Allocated once and never freed, so a thread still evaluating while the process exits finds the
// slot alive. It is empty until EvalLog or SetEvalLog fills it.
std::atomic<std::shared_ptr<base::Logger>>& EvalLogSlot() {
  static auto* slot = new std::atomic<std::shared_ptr<base::Logger>>();
  return *slot;
}

std::shared_ptr<base::Logger> Log() { return EvalLog(); }

// Text and bytes are quoted, and unsigned numbers print in hexadecimal: 255 reads 0xff, which
// tells it from the int64 255 in a type conflict.
std::string Detailed(const Value& v) {
  switch (v.kind) {
    case Value::Kind::kNil: return "<nil>";
    case Value::Kind::kText: return base::Quote(v.text);
    case Value::Kind::kInt: return absl::StrFormat("%d", v.i);
    case Value::Kind::kUint: return absl::StrFormat("0x%x", v.u);
    case Value::Kind::kFloat: return absl::StrFormat("%g", v.f);
    case Value::Kind::kBool: return v.b ? "true" : "false";
    case Value::Kind::kBytes: return absl::StrFormat("[]byte{%s}", base::Quote(v.text));
    case Value::Kind::kPattern: return v.re ? "re('" + v.re->pattern() + "')" : "re(nil)";
    case Value::Kind::kOther: return "<value>";
  }
  return "";
}

// An unanchored search: the pattern ng is found in nginx. A pattern whose `re` is null is found
// nowhere.
bool Found(const Value& text, const Value& pattern) {
  return pattern.re != nullptr &&
         re2::RE2::PartialMatch(re2::StringPiece(text.text.data(), text.text.size()), *pattern.re);
}

// Both sides must have the same kind, since the left one chooses the field read from both. Floats
// are equal within an absolute 1e-9, so 0.1 + 0.2 equals 0.3; a NaN equals nothing.
bool Equal(const Value& l, const Value& r) {
  switch (l.kind) {
    case Value::Kind::kNil: return true;
    case Value::Kind::kText:
    case Value::Kind::kBytes: return l.text == r.text;
    case Value::Kind::kInt: return l.i == r.i;
    case Value::Kind::kUint: return l.u == r.u;
    case Value::Kind::kFloat: return std::fabs(l.f - r.f) <= 1e-9;
    case Value::Kind::kBool: return l.b == r.b;
    default: return false;
  }
}

// Reduces two values of the same kind to -1, 0 or 1 and lets the operator judge that. A NaN would
// come out as 0 and satisfy LTE and GTE, hence the early false. Kinds other than float, text and
// int have no order here.
bool Less(const Value& l, const Value& r, ItemType op) {
  int cmp;
  switch (l.kind) {
    case Value::Kind::kFloat:
      if (std::isnan(l.f) || std::isnan(r.f)) return false;
      cmp = l.f < r.f ? -1 : (l.f > r.f ? 1 : 0);
      break;
    case Value::Kind::kText:
      cmp = l.text.compare(r.text);
      break;
    case Value::Kind::kInt:
      cmp = l.i < r.i ? -1 : (l.i > r.i ? 1 : 0);
      break;
    default:
      return false;
  }
  switch (op) {
    case LT: return cmp < 0;
    case LTE: return cmp <= 0;
    case GT: return cmp > 0;
    case GTE: return cmp >= 0;
    default: return false;
  }
}

// Compares a left value with a right value under one operator.
bool BinEval(ItemType op, const Value& l, const Value& r) {
  // Handled before the kind check, where text against a pattern would end as a type conflict.
  if (r.kind == Value::Kind::kPattern) {
    if (l.kind != Value::Kind::kText) {
      Log()->RLWarnf(kEvalWarnRate, "non-string(type %s) can not match with regexp",
                     KindName(l.kind));
      return false;
    }
    switch (op) {
      case EQ:
        Log()->Debugf("lhs: %s, rhs: %s", l.text, Detailed(r));
        return Found(l, r);
      case MATCH: return Found(l, r);
      case NOT_MATCH: return !Found(l, r);
      case NEQ: return true;
      default: return false;
    }
  }
  const bool r_nil = r.kind == Value::Kind::kNil;
  // A nil right side passes, to be judged by the operator. A nil left side against anything else
  // ends here, so below this point the left is nil only when the right is too.
  if (!r_nil && l.kind != r.kind) {
    Log()->RLWarnf(kEvalWarnRate, "type conflict %s(%s) <> %s(%s)", Detailed(l), KindName(l.kind),
                   Detailed(r), KindName(r.kind));
    return false;
  }
  const bool l_nil = l.kind == Value::Kind::kNil;
  switch (op) {
    case EQ:
      if (r_nil || l_nil) return r_nil && l_nil;
      return Equal(l, r);
    case NEQ:
      if (r_nil || l_nil) return r_nil != l_nil;
      if (l.kind == Value::Kind::kFloat) return l.f != r.f;
      return !Equal(l, r);
    case LT: case LTE: case GT: case GTE:
      if (r_nil) {
        if (l.kind == Value::Kind::kInt) Log()->RLWarnf(kEvalWarnRate, "rhs not int64");
        return false;
      }
      return Less(l, r, op);
    default:
      return false;
  }
}

// A null `l` is a missing key, which equals a nil in the list and nothing else. A non-nil element
// of another kind costs a warning in BinEval, and the search goes on.
bool AnyEqual(const Value* l, const std::vector<Value>& list) {
  for (const Value& r : list) {
    if (l ? BinEval(EQ, *l, r) : r.kind == Value::Kind::kNil) return true;
  }
  return false;
}

// Applies one operator to a key's value, null when the key is missing. An empty list makes IN
// false and NOT_IN true; the operators handled after the first switch take the first right value,
// so they need at least one.
bool EvalKey(ItemType op, const Value* l, const std::vector<Value>& rights) {
  switch (op) {
    case IN:
      return !rights.empty() && AnyEqual(l, rights);
    case NOT_IN:
      return rights.empty() || !AnyEqual(l, rights);
    case MATCH:
    case NOT_MATCH:
      // A missing or non-text key satisfies neither operator, so NOT_MATCH is false for it too.
      if (!l || l->kind != Value::Kind::kText) return false;
      for (const Value& pattern : rights) {
        if (Found(*l, pattern) == (op == MATCH)) return true;
      }
      return false;
    default:
      break;
  }
  const Value& r = rights.front();
  if (l) return BinEval(op, *l, r);
  // A missing key counts as nil.
  const bool r_nil = r.kind == Value::Kind::kNil;
  // With the key missing, NEQ holds against any non-nil value. A key that is present but nil goes
  // through BinEval instead, where the same comparison is a type conflict and false.
  switch (op) {
    case EQ: return r_nil;
    case NEQ: return !r_nil;
    default:
      if (r.kind == Value::Kind::kInt) Log()->RLWarnf(kEvalWarnRate, "rhs not int64");
      return false;
  }
}

// The values of the keys one evaluation reads, each asked of the source once.
// Slots beyond the first kCachedKeys are asked each time.
class KeyCache {
 public:
  explicit KeyCache(const KVs& kvs) : kvs_(kvs) {}
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;

  // The key's value, or null when it is missing; valid until the next Get.
  const Value* Get(int slot, std::string_view key) {
    // Has to come before the shift, which is undefined for 64 and above. The later slots share the
    // one `overflow_`, which is why a returned pointer lasts only until the next Get.
    if (slot >= kCachedKeys) {
      overflow_ = kvs_.Get(key);
      return overflow_ ? &*overflow_ : nullptr;
    }
    const uint64_t bit = uint64_t{1} << slot;
    // Two masks tell "not asked" from "asked and missing". For slot 3 the bit is 8: once its key
    // proved missing, asked_ has the bit and found_ does not, so null comes back without asking
    // the source again.
    if ((asked_ & bit) == 0) Fetch(slot, key);
    return (found_ & bit) != 0 ? &slots_[slot].value : nullptr;
  }

 private:
  // Kept out of line: only the first Get of a key comes here.
  [[gnu::noinline]] void Fetch(int slot, std::string_view key) {
    const uint64_t bit = uint64_t{1} << slot;
    asked_ |= bit;
    if (std::optional<Value> v = kvs_.Get(key)) {
      slots_[slot].value = *v;
      found_ |= bit;
    }
  }

  static constexpr int kCachedKeys = 64;
  // Left unset until its key is asked, so that an evaluation reading few keys
  // pays for those only.
  union Slot {
    // Leaves `value` unset. Value has to stay trivially destructible, or the union's destructor
    // would be deleted and KeyCache would not compile.
    Slot() {}
    Value value;
  };
  const KVs& kvs_;
  uint64_t asked_ = 0;
  uint64_t found_ = 0;
  Slot slots_[kCachedKeys];
  std::optional<Value> overflow_;
};

void LogFault(const Fault& f) {
  if (f.error) {
    Log()->RLErrorf(kEvalWarnRate, "%s", f.text);
  } else {
    Log()->RLWarnf(kEvalWarnRate, "%s", f.text);
  }
}

// Values of the comparison's fast kind.
bool Same(const Value& l, const Value& r) {
  // Any kind but text is compared through `i`, so a comparison's fast kind has to be text or
  // int64.
  return l.kind == Value::Kind::kText ? l.text == r.text : l.i == r.i;
}

bool Contains(const Compare& c, const Value& l) {
  // A filled set replaces the scan of the right values; with both sets empty they are compared one
  // by one.
  if (!c.texts.empty()) return c.texts.contains(l.text);
  if (!c.ints.empty()) return c.ints.contains(l.i);
  for (const Value& r : c.rights) {
    if (Same(l, r)) return true;
  }
  return false;
}

// The caller has already checked that `l` has the fast kind, so no kinds are compared here and
// nothing is logged.
bool FastTest(const Compare& c, const Value& l) {
  switch (c.fast) {
    case Compare::Fast::kEq: return Same(l, c.rights.front());
    case Compare::Fast::kNe: return !Same(l, c.rights.front());
    case Compare::Fast::kIn: return Contains(c, l);
    case Compare::Fast::kNotIn: return !Contains(c, l);
    case Compare::Fast::kNone: break;
  }
  return false;
}

// Kept out of line, so that the fast comparisons stay small.
[[gnu::noinline]] bool RunCompare(const Compare& c, KeyCache& keys) {
  // Repeated at each evaluation that gets here, whatever the form, so the rate limit is what
  // bounds the log.
  for (const std::string& w : c.listWarnings) Log()->RLWarnf(kEvalWarnRate, "%s", w);
  switch (c.form) {
    case Compare::Form::kFault:
      LogFault(c.fault);
      return false;
    case Compare::Form::kFalse:
      return false;
    case Compare::Form::kLiteral:
      return BinEval(c.op, c.literal, c.rights.front());
    case Compare::Form::kKey:
      return EvalKey(c.op, keys.Get(c.slot, c.key), c.rights);
  }
  return false;
}

bool Test(const Compare& c, KeyCache& keys) {
  if (c.fast == Compare::Fast::kNone) return RunCompare(c, keys);
  const Value* l = keys.Get(c.slot, c.key);
  // A missing key or a value of another kind leaves the fast path for EvalKey, which treats the
  // missing key as nil and reports type conflicts.
  if (l != nullptr && l->kind == c.fastKind) return FastTest(c, *l);
  return EvalKey(c.op, l, c.rights);
}

bool Run(const Program& p, int step, KeyCache& keys);

// One step, comparisons without a call of their own.
bool Holds(const Program& p, int step, KeyCache& keys) {
  const Step& s = p.steps[step];
  return s.kind == Step::Kind::kCompare ? Test(p.compares[s.a], keys) : Run(p, step, keys);
}

bool Run(const Program& p, int step, KeyCache& keys) {
  // What `a` indexes depends on the kind: a comparison, a fault or, for kAnd and kOr, the left
  // child step, with `b` the right one.
  const Step& s = p.steps[step];
  switch (s.kind) {
    case Step::Kind::kCompare:
      return Test(p.compares[s.a], keys);
    case Step::Kind::kAnd:
      // Stops at the side that decides, so the other side's keys are not asked of the source and
      // its warnings are not logged.
      return Holds(p, s.a, keys) && Holds(p, s.b, keys);
    case Step::Kind::kOr:
      return Holds(p, s.a, keys) || Holds(p, s.b, keys);
    case Step::Kind::kFault:
      LogFault(p.faults[s.a]);
      return false;
    case Step::Kind::kFalse:
      return false;
  }
  return false;
}

}  // namespace

std::shared_ptr<base::Logger> EvalLog() {
  std::shared_ptr<base::Logger> log = EvalLogSlot().load();
  if (log != nullptr) return log;
  // Two threads may both get here and build a logger; a failed exchange loads the stored one into
  // `log`, and the spare is dropped.
  auto made = base::SLogger("filter-parser", {base::WithRateLimit(kEvalWarnRate, 1, "")});
  // Whichever thread stores first wins, so every caller shares one limiter.
  return EvalLogSlot().compare_exchange_strong(log, made) ? made : log;
}

// Callers that already hold the old logger keep it alive through their shared_ptr. Storing null
// makes the next EvalLog build the default again.
void SetEvalLog(std::shared_ptr<base::Logger> log) { EvalLogSlot().store(std::move(log)); }

std::string_view KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::kNil: return "nil";
    case Value::Kind::kText: return "string";
    case Value::Kind::kInt: return "int64";
    case Value::Kind::kUint: return "uint64";
    case Value::Kind::kFloat: return "float64";
    case Value::Kind::kBool: return "bool";
    case Value::Kind::kBytes: return "[]uint8";
    case Value::Kind::kPattern: return "*regexp.Regexp";
    case Value::Kind::kOther: return "other";
  }
  return "";
}

// Both are defined here because destroying program_ needs the complete Program, which the header
// only declares.
WhereConditions::WhereConditions() : Node(NodeKind::kWhereConditions) {}
WhereConditions::~WhereConditions() = default;

void WhereConditions::Prepare() const {
  // Threads that evaluate the same tree at once wait for one build and then share it. Conditions
  // changed after this no longer affect evaluation.
  std::call_once(prepared_, [this] { program_ = BuildProgram(*this); });
}

namespace {

// A present condition without steps holds for any point, while one that is not present never
// holds.
bool AllHold(const Program& p, const Program::Condition& c, KeyCache& keys) {
  if (!c.present) return false;
  for (int step : c.steps) {
    if (!Holds(p, step, keys)) return false;
  }
  return true;
}

}  // namespace

// Walks the conditions in order, but a group lets one lookup replace testing its members. Take a
// group with begin 0 and end 3 whose candidates for the text nginx are just condition 1: for a
// point with that value only condition 1 is tested, and if it fails the walk goes on at 3. The key
// cache lives for this one call, so concurrent evaluations share no values.
int WhereConditions::Eval(const KVs& kvs) const {
  Prepare();
  KeyCache keys(kvs);
  const Program& p = *program_;
  const int n = static_cast<int>(p.conditions.size());
  auto group = p.groups.begin();
  for (int i = 0; i < n;) {
    // The iterator only moves forward, so groups have to be sorted by `begin` and must not
    // overlap.
    if (group != p.groups.end() && group->begin == i) {
      const Program::Group& g = *group++;
      const Value* l = keys.Get(g.slot, g.key);
      // A missing or non-text value cannot be looked up, so the group's conditions are then tested
      // one by one below.
      if (l != nullptr && l->kind == Value::Kind::kText) {
        if (auto it = g.candidates.find(l->text); it != g.candidates.end()) {
          // The first candidate that holds is returned, so the list has to be ascending to keep
          // the first-match rule. The rest of a candidate's steps may still fail, hence the full
          // test.
          for (int c : it->second) {
            if (AllHold(p, p.conditions[c], keys)) return c;
          }
        }
        i = g.end;
        continue;
      }
    }
    if (AllHold(p, p.conditions[i], keys)) return i;
    ++i;
  }
  return -1;
}

}  // namespace qv::filter
