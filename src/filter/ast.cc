/*
 * Prints syntax tree nodes back to text and keeps their nesting depth current while the tree is
 * built. Wherever a child is attached here, by a constructor or an Append, SetDepthFrom raises the
 * parent's depth to at least the child's plus one. Trees therefore have to grow from the leaves
 * up: a child that gets deeper after it was attached does not update its parent. String recurses
 * through the children, which is why that depth matters.
 */
#include "filter/ast.h"

#include <cmath>

#include "absl/strings/str_format.h"
#include "re2/re2.h"

namespace qv::filter {

// There is no default case, so a compiler can warn about a new kind without a name; the last
// return serves values outside the enum.
std::string_view NodeTypeName(NodeKind kind) {
  switch (kind) {
    case NodeKind::kWhereConditions: return "WhereConditions";
    case NodeKind::kWhereCondition: return "WhereCondition";
    case NodeKind::kBinaryExpr: return "BinaryExpr";
    case NodeKind::kParenExpr: return "ParenExpr";
    case NodeKind::kIdentifier: return "Identifier";
    case NodeKind::kAttrExpr: return "AttrExpr";
    case NodeKind::kStringLiteral: return "StringLiteral";
    case NodeKind::kNumberLiteral: return "NumberLiteral";
    case NodeKind::kBoolLiteral: return "BoolLiteral";
    case NodeKind::kNilLiteral: return "NilLiteral";
    case NodeKind::kRegex: return "Regex";
    case NodeKind::kStar: return "Star";
    case NodeKind::kNodeList: return "NodeList";
    case NodeKind::kFuncExpr: return "FuncExpr";
    case NodeKind::kFuncArg: return "FuncArg";
    case NodeKind::kFuncArgList: return "FuncArgList";
    case NodeKind::kCascadeFunctions: return "CascadeFunctions";
  }
  return "Node";
}

std::string JoinStrings(const std::vector<NodePtr>& nodes, std::string_view sep) {
  std::string out;
  bool first = true;
  // The flag, not an empty `out`, decides about the separator: an element printing as nothing
  // still keeps its place, while a null between a and b gives "a, b".
  for (const auto& n : nodes) {
    if (n == nullptr) continue;
    if (!first) out += sep;
    out += n->String();
    first = false;
  }
  return out;
}

AttrExpr::AttrExpr(NodePtr obj, NodePtr attr)
    : Node(NodeKind::kAttrExpr), Obj(std::move(obj)), Attr(std::move(attr)) {
  // Reads the members, since the parameters have been moved from and are null by now.
  SetDepthFrom(Obj.get());
  SetDepthFrom(Attr.get());
}

std::string AttrExpr::String() const {
  return absl::StrFormat("%s.%s", Obj ? Obj->String() : "", Attr ? Attr->String() : "");
}

// Floats print with six decimals: 0.5 gives 0.500000 and 1e-7 gives 0.000000, so the text can lose
// precision. NaN and the infinities are spelled out before %f is reached.
std::string NumberLiteral::String() const {
  if (IsInt) return absl::StrFormat("%d", Int);
  if (std::isnan(Float)) return "NaN";
  if (std::isinf(Float)) return Float > 0 ? "+Inf" : "-Inf";
  return absl::StrFormat("%f", Float);
}

void NumberLiteral::Reverse() {
  if (IsInt) {
    // Negated as unsigned, because -Int is undefined for the smallest int64; here that value wraps
    // to itself, and 5 becomes -5.
    Int = static_cast<int64_t>(0ULL - static_cast<uint64_t>(Int));
  } else {
    Float = -Float;
  }
}

Regex::Regex(std::string pattern, std::unique_ptr<re2::RE2> re)
    : Node(NodeKind::kRegex), Pattern(std::move(pattern)), Re(std::move(re)) {}

// Defined here, where re2::RE2 is complete: unique_ptr needs the full type to delete it, and the
// header only declares it.
Regex::~Regex() = default;

void NodeList::Append(NodePtr n) {
  // Has to precede the move, which leaves `n` null.
  SetDepthFrom(n.get());
  Elems.push_back(std::move(n));
}

FuncArgList::FuncArgList(std::vector<NodePtr> elems)
    : Node(NodeKind::kFuncArgList), Elems(std::move(elems)) {
  for (const auto& e : Elems) SetDepthFrom(e.get());
}

FuncArg::FuncArg(std::string name, NodePtr val)
    : Node(NodeKind::kFuncArg), ArgName(std::move(name)), ArgVal(std::move(val)) {
  SetDepthFrom(ArgVal.get());
}

std::string FuncArg::String() const {
  if (ArgVal == nullptr) return ArgName;
  return ArgName + "=" + ArgVal->String();
}

FuncExpr::FuncExpr(std::string name, std::vector<NodePtr> params)
    : Node(NodeKind::kFuncExpr), Name(std::move(name)), Param(std::move(params)) {
  for (const auto& p : Param) SetDepthFrom(p.get());
}

void CascadeFunctions::Append(NodePtr f) {
  SetDepthFrom(f.get());
  Funcs.push_back(std::move(f));
}

ParenExpr::ParenExpr(NodePtr param) : Node(NodeKind::kParenExpr), Param(std::move(param)) {
  SetDepthFrom(Param.get());
}

std::string ParenExpr::String() const {
  return absl::StrFormat("(%s)", Param ? Param->String() : "");
}

BinaryExpr::BinaryExpr(ItemType op, NodePtr lhs, NodePtr rhs)
    : Node(NodeKind::kBinaryExpr), Op(op), LHS(std::move(lhs)), RHS(std::move(rhs)) {
  // The arithmetic operators are marked as yielding a number; whatever else is passed is marked as
  // yielding a bool.
  switch (op) {
    case ADD: case SUB: case MUL: case DIV: case MOD: case POW:
      ReturnBool = false;
      break;
    default:
      ReturnBool = true;
  }
  SetDepthFrom(LHS.get());
  SetDepthFrom(RHS.get());
}

std::string BinaryExpr::String() const {
  const std::string lhs = LHS ? LHS->String() : "";
  std::string rhs;
  if ((Op == MATCH || Op == NOT_MATCH) && RHS && RHS->Kind() == NodeKind::kNodeList) {
    // Patterns print back as the string literals they were written as.
    std::string list;
    for (const auto& e : static_cast<const NodeList&>(*RHS).Elems) {
      if (!list.empty()) list += ", ";
      // Elements must not be null here, unlike in JoinStrings. A Regex's own String would give
      // re('^a'), so its Pattern is quoted directly.
      list += e->Kind() == NodeKind::kRegex
                  ? "'" + static_cast<const Regex&>(*e).Pattern + "'"
                  : e->String();
    }
    rhs = "[" + list + "]";
  } else if (RHS) {
    rhs = RHS->String();
  }
  // Qualified, because inside the class plain String names the member function.
  return absl::StrFormat("%s %s %s", lhs, filter::String(Op), rhs);
}

void WhereCondition::Append(NodePtr expr) {
  SetDepthFrom(expr.get());
  conditions.push_back(std::move(expr));
}

std::string WhereConditions::String() const {
  std::string out;
  for (const auto& c : Conditions) {
    if (c == nullptr) continue;
    if (!out.empty()) out += "; ";
    out += c->String();
  }
  return out;
}

}  // namespace qv::filter
