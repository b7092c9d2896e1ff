/*
 * Flattens a parsed condition tree into a Program whose records refer to each other by index.
 * Builder walks the conditions one after another, appending comparisons, faults and steps, and
 * shares one key-to-slot map across the whole set. Malformed parts do not stop the build; they
 * become fault records or silent false results. AddGroups runs last, because it looks for runs of
 * similar conditions in the finished steps and comparisons.
 */
#include "filter/program.h"

#include <optional>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_format.h"
#include "filter/ast.h"

namespace qv::filter {
namespace {

// Accepts null and answers false for it. Callers rely on there being just two evaluable kinds:
// once this holds, a node that is not a BinaryExpr can be cast to ParenExpr.
bool IsEvaluable(const Node* n) {
  return n != nullptr && (n->Kind() == NodeKind::kBinaryExpr || n->Kind() == NodeKind::kParenExpr);
}

bool IsListOp(ItemType op) { return op == IN || op == NOT_IN || op == MATCH || op == NOT_MATCH; }

// The value a literal or pattern node stands for; nothing for other nodes.
std::optional<Value> LiteralValue(const Node& n) {
  switch (n.Kind()) {
    case NodeKind::kStringLiteral:
      return Value::Text(static_cast<const StringLiteral&>(n).Val);
    case NodeKind::kNumberLiteral: {
      const auto& num = static_cast<const NumberLiteral&>(n);
      return num.IsInt ? Value::Int(num.Int) : Value::Float(num.Float);
    }
    case NodeKind::kBoolLiteral:
      return Value::Bool(static_cast<const BoolLiteral&>(n).Val);
    case NodeKind::kNilLiteral:
      return Value::Nil();
    case NodeKind::kRegex:
      // The value borrows the pointer; the Regex node keeps ownership.
      return Value::Pattern(static_cast<const Regex&>(n).Re.get());
    default:
      return std::nullopt;
  }
}

class Builder {
 public:
  explicit Builder(Program* out) : p_(*out) {}

  // A null condition is still appended, marked as not present, so that positions in the program
  // match those in the tree. An empty one is present with no steps.
  void AddCondition(const WhereCondition* cond) {
    Program::Condition c;
    c.present = cond != nullptr;
    if (cond != nullptr) {
      for (const auto& e : cond->conditions) {
        // At the top level just a BinaryExpr is accepted, so "{ (a = 1) }" yields a fault step,
        // although parentheses are fine as an operand of "and" or "or".
        if (e != nullptr && e->Kind() == NodeKind::kBinaryExpr) {
          Conjuncts(*e, &c.steps);
        } else {
          c.steps.push_back(AddFault({true, "Eval only accept BinaryExpr"}));
        }
      }
    }
    p_.conditions.push_back(std::move(c));
  }

 private:
  // Returns an index rather than a pointer, since later appends may move the vector's elements.
  int AddStep(Step s) {
    p_.steps.push_back(s);
    return static_cast<int>(p_.steps.size() - 1);
  }

  int AddFault(Fault f) {
    p_.faults.push_back(std::move(f));
    return AddStep({Step::Kind::kFault, static_cast<int>(p_.faults.size() - 1)});
  }

  // Lays out an evaluable node as steps that must all hold in order.
  void Conjuncts(const Node& n, std::vector<int>* steps) {
    // "a = 1 and (b = 2 and c = 3)" gives three separate steps, while "a = 1 or b = 2" gives a
    // single kOr step. An "and" with an operand that is not evaluable is not split, and goes to
    // Evaluable to become a fault.
    if (n.Kind() == NodeKind::kBinaryExpr) {
      const auto& e = static_cast<const BinaryExpr&>(n);
      if (e.Op == AND && IsEvaluable(e.LHS.get()) && IsEvaluable(e.RHS.get())) {
        Conjuncts(*e.LHS, steps);
        Conjuncts(*e.RHS, steps);
        return;
      }
    } else if (const Node* inner = static_cast<const ParenExpr&>(n).Param.get();
               IsEvaluable(inner)) {
      Conjuncts(*inner, steps);
      return;
    }
    steps->push_back(Evaluable(n));
  }

  // An operand of "and"/"or" or the inside of parentheses, known evaluable.
  int Evaluable(const Node& n) {
    return n.Kind() == NodeKind::kBinaryExpr ? Binary(static_cast<const BinaryExpr&>(n))
                                             : Paren(static_cast<const ParenExpr&>(n));
  }

  // Parentheses add no step of their own; the index of the inner step is returned. Empty ones are
  // silently false, while a bare operand, as in "(a)", is a fault.
  int Paren(const ParenExpr& e) {
    if (e.Param == nullptr) return AddStep({Step::Kind::kFalse});
    if (!IsEvaluable(e.Param.get())) {
      return AddFault({true, "ParenExpr's Param should be Evaluable"});
    }
    return Evaluable(*e.Param);
  }

  int Binary(const BinaryExpr& e) {
    switch (e.Op) {
      case AND:
      case OR: {
        // Both sides are checked before either is laid out, so one bad operand replaces the whole
        // expression with a single fault and leaves no stray steps behind.
        if (!IsEvaluable(e.LHS.get()) || !IsEvaluable(e.RHS.get())) {
          return AddFault({true, "LHS and RHS should be BinaryExpr or ParenExpr"});
        }
        // Operands are appended before their parent. In a fresh program, "(a = 1 or b = 2) or c =
        // 3" puts a and b at steps 0 and 1, their kOr at 2, c at 3 and the outer kOr at 4.
        const int lhs = Evaluable(*e.LHS);
        const int rhs = Evaluable(*e.RHS);
        return AddStep({e.Op == AND ? Step::Kind::kAnd : Step::Kind::kOr, lhs, rhs});
      }
      case EQ: case NEQ: case LT: case LTE: case GT: case GTE:
      case IN: case NOT_IN: case MATCH: case NOT_MATCH:
        p_.compares.push_back(Comparison(e));
        return AddStep({Step::Kind::kCompare, static_cast<int>(p_.compares.size() - 1)});
      default:
        return AddFault({true, absl::StrFormat("unsupported OP %s", filter::String(e.Op))});
    }
  }

  // The order of the checks decides which outcome wins: missing operands, then the right side,
  // then the left side, then whether operator and list agree. Warnings gathered from a list stay
  // in the record even when a later check settles on kFalse or kFault.
  Compare Comparison(const BinaryExpr& e) {
    Compare c;
    c.op = e.Op;
    if (e.LHS == nullptr || e.RHS == nullptr) {
      c.form = Compare::Form::kFault;
      c.fault = {false, "LHS or RHS nil, should not been here"};
      return c;
    }
    const bool is_list = e.RHS->Kind() == NodeKind::kNodeList;
    if (!is_list) {
      std::optional<Value> v = LiteralValue(*e.RHS);
      if (!v) {
        c.form = Compare::Form::kFault;
        c.fault = {true, absl::StrFormat("invalid RHS, got type `%s'", NodeTypeName(e.RHS->Kind()))};
        return c;
      }
      c.rights.push_back(*v);
    } else {
      // Elements without a literal value are left out of rights and leave a warning, so rights can
      // be shorter than the list, or empty.
      for (const auto& el : static_cast<const NodeList&>(*e.RHS).Elems) {
        std::optional<Value> v = el ? LiteralValue(*el) : std::nullopt;
        if (!v) {
          c.listWarnings.push_back(absl::StrFormat(
              "unsupported node list with type `%s'",
              el ? NodeTypeName(el->Kind()) : std::string_view("nil")));
          continue;
        }
        c.rights.push_back(*v);
      }
    }
    // A pattern on the left also has a literal value but is excluded here, so it falls through to
    // the unknown LHS fault.
    if (std::optional<Value> literal = LiteralValue(*e.LHS);
        literal && e.LHS->Kind() != NodeKind::kRegex) {
      c.form = is_list ? Compare::Form::kFalse : Compare::Form::kLiteral;
      c.literal = *literal;
      return c;
    }
    if (e.LHS->Kind() != NodeKind::kIdentifier) {
      c.form = Compare::Form::kFault;
      c.fault = {true, absl::StrFormat("unknown LHS type, expect Identifier, got `%s'",
                                       NodeTypeName(e.LHS->Kind()))};
      return c;
    }
    // "a = [1]" and "a in 1" both end here, before Slot is called, so such a comparison does not
    // add its key to those the program reads.
    if (is_list != IsListOp(e.Op)) {
      c.form = Compare::Form::kFalse;
      return c;
    }
    c.form = Compare::Form::kKey;
    c.key = static_cast<const Identifier&>(*e.LHS).Name;
    c.slot = Slot(c.key);
    SetFast(&c);
    return c;
  }

  // Leaves the comparison on the general way unless its right values are all text or all integers
  // and no element was skipped. [500, 502] with "in" becomes kIn, while [500, 'x'] stays kNone.
  static void SetFast(Compare* c) {
    if (!c->listWarnings.empty() || c->rights.empty()) return;
    const Value::Kind kind = c->rights.front().kind;
    if (kind != Value::Kind::kText && kind != Value::Kind::kInt) return;
    for (const Value& r : c->rights) {
      if (r.kind != kind) return;
    }
    switch (c->op) {
      case EQ: c->fast = Compare::Fast::kEq; break;
      case NEQ: c->fast = Compare::Fast::kNe; break;
      case IN: c->fast = Compare::Fast::kIn; break;
      case NOT_IN: c->fast = Compare::Fast::kNotIn; break;
      default: return;
    }
    // Set after the operator has been accepted, so fastKind stays kNil whenever fast is kNone.
    c->fastKind = kind;
    // With seven values the sets stay empty; with eight, one of them is filled. The values remain
    // in rights either way, and AddGroups reads them there.
    if (c->rights.size() < kSetFrom) return;
    for (const Value& r : c->rights) {
      if (kind == Value::Kind::kText) {
        c->texts.insert(r.text);
      } else {
        c->ints.insert(r.i);
      }
    }
  }

  // From this many right values on, a set answers faster than a scan.
  static constexpr size_t kSetFrom = 8;

  // A new key takes the next free number and is appended in the same call, which keeps keys[slot]
  // equal to the key. Reading a, b, a gives slots 0, 1, 0.
  int Slot(std::string_view key) {
    auto [it, added] = slots_.try_emplace(key, static_cast<int>(p_.keys.size()));
    if (added) p_.keys.push_back(key);
    return it->second;
  }

  Program& p_;
  absl::flat_hash_map<std::string_view, int> slots_;
};

}  // namespace

namespace {

// The comparison a condition begins with when it is one of key with texts by
// = or in; null otherwise.
const Compare* LeadingTextMatch(const Program& p, const Program::Condition& c) {
  if (!c.present || c.steps.empty()) return nullptr;
  const Step& first = p.steps[c.steps.front()];
  if (first.kind != Step::Kind::kCompare) return nullptr;
  const Compare& cmp = p.compares[first.a];
  // Negated comparisons are left out because they hold for texts that are not listed, which a
  // lookup by listed text could not find.
  const bool by_text = cmp.fastKind == Value::Kind::kText &&
                       (cmp.fast == Compare::Fast::kEq || cmp.fast == Compare::Fast::kIn);
  return by_text ? &cmp : nullptr;
}

// Extends each run as far as the slot stays the same, then continues behind it, which keeps groups
// ascending and disjoint. Leading keys host, host, status give one group [0, 2), and the third
// condition stays ungrouped.
void AddGroups(Program* p) {
  const int n = static_cast<int>(p->conditions.size());
  for (int begin = 0; begin < n;) {
    const Compare* lead = LeadingTextMatch(*p, p->conditions[begin]);
    int end = begin + 1;
    while (lead != nullptr && end < n) {
      const Compare* next = LeadingTextMatch(*p, p->conditions[end]);
      if (next == nullptr || next->slot != lead->slot) break;
      ++end;
    }
    if (end - begin >= 2) {
      Program::Group g{begin, end, lead->slot, lead->key, {}};
      for (int i = begin; i < end; ++i) {
        for (const Value& r : LeadingTextMatch(*p, p->conditions[i])->rights) {
          std::vector<int>& passes = g.candidates[r.text];
          // A text repeated within one list must not add its condition twice. Since i only grows,
          // comparing with the last entry is enough: host = 'a' followed by host in ['a', 'b',
          // 'a'] gives a the conditions 0 and 1, and b just 1.
          if (passes.empty() || passes.back() != i) passes.push_back(i);
        }
      }
      p->groups.push_back(std::move(g));
    }
    begin = end;
  }
}

}  // namespace

std::unique_ptr<const Program> BuildProgram(const WhereConditions& conds) {
  auto p = std::make_unique<Program>();
  Builder b(p.get());
  for (const auto& c : conds.Conditions) b.AddCondition(c.get());
  AddGroups(p.get());
  return p;
}

}  // namespace qv::filter
