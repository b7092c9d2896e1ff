// Evaluation of whole condition sets against an oracle that walks the tree
// itself and judges each comparison alone: a key against text or integer
// literals by the rules of equality, any other in a set of its own. Whatever
// evaluation shares between comparisons (a key read once, right values,
// shapes and sets prepared at parse time) must not change which condition
// holds.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "filter/ast.h"
#include "filter/eval_log_testing.h"
#include "filter/kvs.h"
#include "filter/parser.h"

namespace qv::filter {
namespace {

// A point as a map, counting how often each key is asked.
class CountingKVs : public KVs {
 public:
  std::optional<Value> Get(std::string_view key) const override {
    ++asked[std::string(key)];
    auto it = values.find(std::string(key));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, Value> values;
  mutable std::map<std::string, int> asked;
};

// A literal of the kinds compared by equality alone: text or integer.
std::optional<Value> Plain(const Node* n) {
  if (n != nullptr && n->Kind() == NodeKind::kStringLiteral) {
    return Value::Text(static_cast<const StringLiteral&>(*n).Val);
  }
  if (n != nullptr && n->Kind() == NodeKind::kNumberLiteral &&
      static_cast<const NumberLiteral&>(*n).IsInt) {
    return Value::Int(static_cast<const NumberLiteral&>(*n).Int);
  }
  return std::nullopt;
}

// A key against literals of one such kind: the value equals one of them when
// it is of that kind and the same; a value of another kind is neither equal
// nor unequal (a type conflict) and so is never in the list; a missing key is
// unequal to all. Nothing when the comparison is of another shape.
std::optional<bool> KeyAgainstPlain(const BinaryExpr& e, const KVs& kvs) {
  if (e.LHS == nullptr || e.LHS->Kind() != NodeKind::kIdentifier || e.RHS == nullptr) return {};
  std::vector<Value> rights;
  const bool list = e.RHS->Kind() == NodeKind::kNodeList;
  if (list != (e.Op == IN || e.Op == NOT_IN) || (!list && e.Op != EQ && e.Op != NEQ)) return {};
  if (list) {
    for (const auto& el : static_cast<const NodeList&>(*e.RHS).Elems) {
      std::optional<Value> v = Plain(el.get());
      if (!v) return {};
      rights.push_back(*v);
    }
  } else if (std::optional<Value> v = Plain(e.RHS.get())) {
    rights.push_back(*v);
  }
  if (rights.empty()) return {};
  for (const Value& r : rights) {
    if (r.kind != rights.front().kind) return {};
  }
  const std::optional<Value> l = kvs.Get(static_cast<const Identifier&>(*e.LHS).Name);
  bool equal = false;
  for (const Value& r : rights) {
    equal = equal || (l && l->kind == r.kind &&
                      (r.kind == Value::Kind::kText ? l->text == r.text : l->i == r.i));
  }
  const bool conflict = l && l->kind != rights.front().kind;
  switch (e.Op) {
    case EQ: case IN: return equal;
    case NEQ: return !equal && !conflict;
    default: return !equal;
  }
}

bool Alone(const BinaryExpr& e, const KVs& kvs) {
  if (std::optional<bool> plain = KeyAgainstPlain(e, kvs)) return *plain;
  auto one = GetConds("{ " + e.String() + " }");
  EXPECT_TRUE(one.ok()) << e.String() << ": " << one.status();
  return one.ok() && (*one)->Eval(kvs) == 0;
}

bool Holds(const Node* n, const KVs& kvs) {
  if (n == nullptr) return false;
  if (n->Kind() == NodeKind::kParenExpr) return Holds(static_cast<const ParenExpr&>(*n).Param.get(), kvs);
  if (n->Kind() != NodeKind::kBinaryExpr) return false;
  const auto& e = static_cast<const BinaryExpr&>(*n);
  if (e.Op == AND) return Holds(e.LHS.get(), kvs) && Holds(e.RHS.get(), kvs);
  if (e.Op == OR) return Holds(e.LHS.get(), kvs) || Holds(e.RHS.get(), kvs);
  return Alone(e, kvs);
}

int Oracle(const WhereConditions& conds, const KVs& kvs) {
  for (size_t i = 0; i < conds.Conditions.size(); ++i) {
    bool all = true;
    for (const auto& e : conds.Conditions[i]->conditions) {
      all = all && e->Kind() == NodeKind::kBinaryExpr && Holds(e.get(), kvs);
    }
    if (all) return static_cast<int>(i);
  }
  return -1;
}

class Generator {
 public:
  explicit Generator(uint32_t seed, int keys) : rng_(seed), keys_(keys) {}

  std::string Set() {
    std::string text;
    const int n = Pick(1, 8);
    // Half the sets have runs of conditions that begin with the same key
    // compared with texts, which evaluation looks up rather than tries.
    const bool runs = Pick(0, 1) == 1;
    const std::string lead = Key(Pick(0, keys_ - 1));
    for (int i = 0; i < n; ++i) {
      if (i) text += "; ";
      text += "{ ";
      if (runs && Pick(0, 4) != 0) {
        text += (Pick(0, 4) ? lead : Key(Pick(0, keys_ - 1))) + LeadingTexts() + ", ";
      }
      const int m = Pick(1, 3);
      for (int j = 0; j < m; ++j) text += (j ? ", " : "") + Expr(2);
      text += " }";
    }
    return text;
  }

  CountingKVs Point() {
    CountingKVs p;
    for (int k = 0; k < keys_; ++k) {
      if (Pick(0, 4) == 0) continue;  // missing
      p.values[Key(k)] = PointValue();
    }
    return p;
  }

 private:
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::string Key(int k) { return "k" + std::to_string(k); }

  std::string Expr(int depth) {
    const int shape = depth > 0 ? Pick(0, 5) : 0;
    if (shape == 4) return Expr(depth - 1) + (Pick(0, 1) ? " and " : " or ") + Expr(depth - 1);
    if (shape == 5) return "(" + Expr(depth - 1) + ")";
    return Comparison();
  }

  std::string LeadingTexts() {
    static const char* const kTexts[] = {"'a'", "'b'", "'web-1'", "'t3'"};
    if (Pick(0, 1)) return std::string(" = ") + kTexts[Pick(0, 3)];
    std::string list;
    for (int i = Pick(1, 3); i > 0; --i) list += (list.empty() ? "" : ", ") + std::string(kTexts[Pick(0, 3)]);
    return " in [" + list + "]";
  }

  std::string Literal() {
    static const char* const kLiterals[] = {"'a'", "'b'", "'web-1'", "1", "2", "200",
                                            "1.5", "true", "false", "nil"};
    return kLiterals[Pick(0, 9)];
  }

  std::string Comparison() {
    static const char* const kScalarOps[] = {"=", "!=", "<", "<=", ">", ">="};
    const std::string key = Key(Pick(0, keys_ - 1));
    switch (Pick(0, 3)) {
      case 0: {
        // Mixed kinds, or a long list of texts or of integers.
        const int uniform = Pick(0, 2);
        std::string list;
        for (int i = Pick(0, uniform ? 12 : 3); i > 0; --i) {
          const std::string element = uniform == 0   ? Literal()
                                      : uniform == 1 ? "'t" + std::to_string(Pick(0, 14)) + "'"
                                                     : std::to_string(Pick(0, 14));
          list += (list.empty() ? "" : ", ") + element;
        }
        return key + (Pick(0, 1) ? " in [" : " notin [") + list + "]";
      }
      case 1: {
        static const char* const kPatterns[] = {"'^web'", "'[0-9]$'", "'a'", "'x'"};
        return key + (Pick(0, 1) ? " match [" : " notmatch [") + kPatterns[Pick(0, 3)] + "]";
      }
      case 2:
        return key + " = re('" + (Pick(0, 1) ? "b" : "^w") + "')";
      default:
        return key + " " + kScalarOps[Pick(0, 5)] + " " + Literal();
    }
  }

  Value PointValue() {
    static const char* const kTexts[] = {"a", "b", "web-1", "xyz", "t3", "t11"};
    switch (Pick(-1, 4)) {
      case -1:
      case 0: return Value::Text(kTexts[Pick(0, 5)]);
      case 1: return Value::Int(Pick(0, 2) == 0 ? 200 : Pick(0, 14));
      case 2: return Value::Float(Pick(0, 1) ? 1.5 : 3.0);
      case 3: return Value::Bool(Pick(0, 1) == 1);
      default: return Value::Nil();
    }
  }

  std::mt19937 rng_;
  int keys_;
};

struct Sizes {
  int keys;
  int sets;
};

TEST(EvalCompose, GeneratedSetsAgreeWithTheOracle) {
  // Pattern comparisons log at debug level on every evaluation.
  const CapturedEvalLog quiet(base::LogLevel::kError);
  int held = 0;
  int evaluated = 0;
  // Few keys, so comparisons share them; more keys than evaluation keeps
  // read values for, so later ones are read afresh.
  for (const Sizes s : {Sizes{4, 1000}, Sizes{90, 60}}) {
    Generator gen(7 + s.keys, s.keys);
    for (int i = 0; i < s.sets; ++i) {
      const std::string text = gen.Set();
      auto conds = GetConds(text);
      ASSERT_TRUE(conds.ok()) << text << ": " << conds.status();
      for (int j = 0; j < 5; ++j) {
        const CountingKVs point = gen.Point();
        const int got = (*conds)->Eval(point);
        EXPECT_EQ(got, Oracle(**conds, point)) << text;
        held += got >= 0;
        ++evaluated;
      }
    }
  }
  // The generated sets select some points and not others.
  EXPECT_GT(held, evaluated / 10);
  EXPECT_LT(held, evaluated - evaluated / 10);
}

TEST(EvalCompose, EachKeyIsAskedOncePerEvaluation) {
  auto conds = GetConds(
      "{ a = 'x' and b = 1 }; { a = 'y' or b in [2, 3] }; { a notin ['z'], b != 1, c = nil }");
  ASSERT_TRUE(conds.ok());
  CountingKVs point;
  point.values = {{"a", Value::Text("q")}, {"b", Value::Int(4)}};
  EXPECT_EQ((*conds)->Eval(point), 2);
  EXPECT_EQ(point.asked, (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"c", 1}}));
}

// A run of conditions on one key is looked up only for a text value: any
// other still meets the first comparison, which reports the type conflict.
TEST(EvalCompose, RunsOnOneKeyStillReportConflicts) {
  auto conds = GetConds("{ source = 'a' }; { source in ['b', 'c'] }");
  ASSERT_TRUE(conds.ok());
  CountingKVs point;
  point.values = {{"source", Value::Int(3)}};
  const CapturedEvalLog log;
  EXPECT_EQ((*conds)->Eval(point), -1);
  const std::vector<std::string> lines = log.Messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("type conflict"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace qv::filter
