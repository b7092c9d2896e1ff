// Evaluation of a parsed condition against one point's keys. Evaluation never
// fails: a comparison that cannot be made is false and its reason is logged.

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "absl/strings/str_format.h"
#include "base/go_quote.h"
#include "base/go_utf8.h"
#include "base/logger.h"
#include "filter/ast.h"
#include "filter/eval_log.h"
#include "filter/kvs.h"
#include "re2/re2.h"

namespace qv::filter {
namespace {

std::atomic<std::shared_ptr<base::Logger>>& EvalLogSlot() {
  static auto* slot = new std::atomic<std::shared_ptr<base::Logger>>();
  return *slot;
}

std::shared_ptr<base::Logger> Log() { return EvalLog(); }

using Values = absl::InlinedVector<Value, 8>;

bool IsEvaluable(const Node* n) {
  return n != nullptr && (n->Kind() == NodeKind::kBinaryExpr || n->Kind() == NodeKind::kParenExpr);
}

bool EvalNode(const Node& n, const KVs& kvs) {
  return n.Kind() == NodeKind::kBinaryExpr ? static_cast<const BinaryExpr&>(n).Eval(kvs)
                                           : static_cast<const ParenExpr&>(n).Eval(kvs);
}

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
      return Value::Pattern(static_cast<const Regex&>(n).Re.get());
    default:
      return std::nullopt;
  }
}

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

bool Found(const Value& text, const Value& pattern) {
  return pattern.re != nullptr &&
         re2::RE2::PartialMatch(re2::StringPiece(text.text.data(), text.text.size()), *pattern.re);
}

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

// Right operand values: one value, or the elements of a list.
bool RightValues(const Node& rhs, Values* out, bool* is_list) {
  *is_list = rhs.Kind() == NodeKind::kNodeList;
  if (!*is_list) {
    std::optional<Value> v = LiteralValue(rhs);
    if (!v) {
      Log()->RLErrorf(kEvalWarnRate, "invalid RHS, got type `%s'", NodeTypeName(rhs.Kind()));
      return false;
    }
    out->push_back(*v);
    return true;
  }
  for (const auto& e : static_cast<const NodeList&>(rhs).Elems) {
    std::optional<Value> v = e ? LiteralValue(*e) : std::nullopt;
    if (!v) {
      Log()->RLWarnf(kEvalWarnRate, "unsupported node list with type `%s'",
                     e ? NodeTypeName(e->Kind()) : std::string_view("nil"));
      continue;
    }
    out->push_back(*v);
  }
  return true;
}

bool AnyEqual(const std::optional<Value>& l, const Values& list) {
  for (const Value& r : list) {
    if (l ? BinEval(EQ, *l, r) : r.kind == Value::Kind::kNil) return true;
  }
  return false;
}

bool EvalKey(ItemType op, const std::optional<Value>& l, const Values& rights) {
  switch (op) {
    case IN:
      return !rights.empty() && AnyEqual(l, rights);
    case NOT_IN:
      return rights.empty() || !AnyEqual(l, rights);
    case MATCH:
    case NOT_MATCH:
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
  switch (op) {
    case EQ: return r_nil;
    case NEQ: return !r_nil;
    default:
      if (r.kind == Value::Kind::kInt) Log()->RLWarnf(kEvalWarnRate, "rhs not int64");
      return false;
  }
}

bool SingleEval(const BinaryExpr& e, const KVs& kvs) {
  if (e.LHS == nullptr || e.RHS == nullptr) {
    Log()->RLWarnf(kEvalWarnRate, "LHS or RHS nil, should not been here");
    return false;
  }
  Values rights;
  bool is_list = false;
  if (!RightValues(*e.RHS, &rights, &is_list)) return false;
  if (std::optional<Value> literal = LiteralValue(*e.LHS);
      literal && e.LHS->Kind() != NodeKind::kRegex) {
    return !is_list && BinEval(e.Op, *literal, rights.front());
  }
  if (e.LHS->Kind() != NodeKind::kIdentifier) {
    Log()->RLErrorf(kEvalWarnRate, "unknown LHS type, expect Identifier, got `%s'",
                    NodeTypeName(e.LHS->Kind()));
    return false;
  }
  if (!is_list && (e.Op == IN || e.Op == NOT_IN || e.Op == MATCH || e.Op == NOT_MATCH)) {
    return false;
  }
  if (is_list && !(e.Op == IN || e.Op == NOT_IN || e.Op == MATCH || e.Op == NOT_MATCH)) {
    return false;
  }
  return EvalKey(e.Op, kvs.Get(static_cast<const Identifier&>(*e.LHS).Name), rights);
}

}  // namespace

std::shared_ptr<base::Logger> EvalLog() {
  std::shared_ptr<base::Logger> log = EvalLogSlot().load();
  if (log != nullptr) return log;
  auto made = base::SLogger("filter-parser", {base::WithRateLimit(kEvalWarnRate, 1, "")});
  // Whichever thread stores first wins, so every caller shares one limiter.
  return EvalLogSlot().compare_exchange_strong(log, made) ? made : log;
}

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

bool BinaryExpr::Eval(const KVs& kvs) const {
  switch (Op) {
    case AND:
    case OR:
      if (!IsEvaluable(LHS.get()) || !IsEvaluable(RHS.get())) {
        Log()->RLErrorf(kEvalWarnRate, "LHS and RHS should be BinaryExpr or ParenExpr");
        return false;
      }
      if (EvalNode(*LHS, kvs)) return Op == OR || EvalNode(*RHS, kvs);
      return Op == OR && EvalNode(*RHS, kvs);
    case EQ: case NEQ: case LT: case LTE: case GT: case GTE:
    case IN: case NOT_IN: case MATCH: case NOT_MATCH:
      return SingleEval(*this, kvs);
    default:
      Log()->RLErrorf(kEvalWarnRate, "unsupported OP %s", filter::String(Op));
      return false;
  }
}

bool ParenExpr::Eval(const KVs& kvs) const {
  if (Param == nullptr) return false;
  if (!IsEvaluable(Param.get())) {
    Log()->RLErrorf(kEvalWarnRate, "ParenExpr's Param should be Evaluable");
    return false;
  }
  return EvalNode(*Param, kvs);
}

bool WhereCondition::Eval(const KVs& kvs) const {
  for (const auto& c : conditions) {
    if (c == nullptr || c->Kind() != NodeKind::kBinaryExpr) {
      Log()->RLErrorf(kEvalWarnRate, "Eval only accept BinaryExpr");
      return false;
    }
    if (!static_cast<const BinaryExpr&>(*c).Eval(kvs)) return false;
  }
  return true;
}

int WhereConditions::Eval(const KVs& kvs) const {
  for (size_t i = 0; i < Conditions.size(); ++i) {
    if (Conditions[i] != nullptr && Conditions[i]->Eval(kvs)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace qv::filter
