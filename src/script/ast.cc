/*
 * Gives nodes of the syntax tree a text form and finds the source position where they begin. Both
 * jobs are visitors over the record a Node holds: String passes the node to Printer and
 * NodeStartPos passes it to StartFinder. Children are reached by calling those two entry points
 * again, which is also where absent children are caught. The text is a shortened form that cannot
 * be parsed back, as blocks and loops shrink to fixed words. The tree is only read and no state is
 * kept between calls.
 */
#include "script/ast.h"

#include <array>
#include <cmath>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"

namespace qv::script {
namespace {

// Indexed by the value of NodeType, so the order must follow the enum. A new kind needs its name
// at the same place and a larger size; a forgotten last entry would compile and print as empty
// text.
constexpr std::array<std::string_view, 25> kNodeTypeNames = {
    "Invalid",         "Identifier",     "StringLiteral", "IntLiteral",   "FloatLiteral",
    "BoolLiteral",     "NilLiteral",     "ListLiteral",   "MapLiteral",   "InExpr",
    "ParenExpr",       "AttrExpr",       "IndexExpr",     "UnaryExpr",    "ArithmeticExpr",
    "ConditionalExpr", "AssignmentExpr", "CallExpr",      "SliceExpr",    "BlockStmt",
    "IfelseStmt",      "ForStmt",        "ForInStmt",     "ContinueStmt", "BreakStmt",
};

// Indexed by the value of DType, under the same rule.
constexpr std::array<std::string_view, 9> kDTypeNames = {
    "invalid", "void", "nil", "bool", "int", "float", "str", "list", "map",
};

// Six digits after the point, with the infinities and NaN spelled as the
// language prints them.
std::string FormatFloat(double v) {
  // NaN and the infinities are caught first because %f would spell them in its own way. Ordinary
  // values are rounded: 0.1 gives 0.100000 and 1e-7 gives 0.000000.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return absl::StrFormat("%f", v);
}

// The separator goes only between entries, so an empty list gives empty text. An absent entry
// shows as <nil>.
std::string JoinNodes(const std::vector<Node*>& nodes, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) out += sep;
    out += String(nodes[i]);
  }
  return out;
}

// One overload for each alternative of NodeRecord; std::visit does not compile if one is missing,
// so a new record has to be added here and in StartFinder.
struct Printer {
  std::string operator()(const std::monostate&) const { return std::string(kNodeTypeNames[0]); }
  std::string operator()(const Identifier& r) const { return r.Name; }
  std::string operator()(const StringLiteral& r) const { return absl::StrCat("'", r.Val, "'"); }
  std::string operator()(const IntegerLiteral& r) const { return absl::StrCat(r.Val); }
  std::string operator()(const FloatLiteral& r) const { return FormatFloat(r.Val); }
  std::string operator()(const BoolLiteral& r) const { return r.Val ? "true" : "false"; }
  std::string operator()(const NilLiteral&) const { return "nil"; }
  std::string operator()(const ListLiteral& r) const {
    return absl::StrCat("[", JoinNodes(r.List, ", "), "]");
  }
  std::string operator()(const MapLiteral& r) const {
    std::string out = "{";
    for (size_t i = 0; i < r.KeyValeList.size(); ++i) {
      if (i > 0) out += ", ";
      absl::StrAppend(&out, String(r.KeyValeList[i].first), ": ", String(r.KeyValeList[i].second));
    }
    return out + "}";
  }
  std::string operator()(const InExpr& r) const { return Binary(r.LHS, r.Op, r.RHS); }
  std::string operator()(const ParenExpr& r) const {
    return absl::StrCat("(", String(r.Param), ")");
  }
  std::string operator()(const AttrExpr& r) const {
    // Either side alone is printed without the dot. With both absent the first test passes on a
    // null pointer, which gives <nil>.
    if (r.Attr == nullptr) return String(r.Obj);
    if (r.Obj == nullptr) return String(r.Attr);
    return absl::StrCat(String(r.Obj), ".", String(r.Attr));
  }
  std::string operator()(const IndexExpr& r) const {
    // Without an object only the brackets are printed, as in [0][1].
    std::string out = r.Obj != nullptr ? String(r.Obj) : "";
    for (const Node* i : r.Index) absl::StrAppend(&out, "[", String(i), "]");
    return out;
  }
  std::string operator()(const UnaryExpr& r) const { return absl::StrCat(r.Op, String(r.RHS)); }
  std::string operator()(const ArithmeticExpr& r) const { return Binary(r.LHS, r.Op, r.RHS); }
  std::string operator()(const ConditionalExpr& r) const { return Binary(r.LHS, r.Op, r.RHS); }
  std::string operator()(const AssignmentExpr& r) const {
    // Both sides are bracketed even with one node each: a = 1 prints as [a] = [1], and so does a
    // named call argument.
    return absl::StrCat("[", JoinNodes(r.LHS, " "), "] ", r.Op, " [", JoinNodes(r.RHS, " "), "]");
  }
  std::string operator()(const CallExpr& r) const {
    // The name is lowered whatever the script wrote, and the arguments are those of Param, in
    // written order, not the normalized ones.
    return absl::StrCat(absl::AsciiStrToLower(r.Name), "(", JoinNodes(r.Param, ", "), ")");
  }
  std::string operator()(const SliceExpr& r) const {
    std::string step;
    // A step brings its own colon, as in a[1:2:3]. Without a step, Colon2 alone decides between
    // a[1:2:] and a[1:2], so the form written in the script is kept.
    if (r.Step != nullptr) {
      step = absl::StrCat(":", String(r.Step));
    } else if (r.Colon2) {
      step = ":";
    }
    return absl::StrCat(String(r.Obj), "[", r.Start ? String(r.Start) : "", ":",
                        r.End ? String(r.End) : "", step, "]");
  }
  std::string operator()(const BlockStmt& r) const { return String(r); }
  std::string operator()(const IfelseStmt& r) const {
    std::string out = String(r.IfList);
    // An else block without statements is left out, so it prints like an if that has no else.
    if (r.Else != nullptr && !r.Else->Stmts.empty()) out += " else { block stmt }";
    return out;
  }
  std::string operator()(const ForStmt&) const { return "for stmt"; }
  std::string operator()(const ForInStmt&) const { return "for in stmt"; }
  std::string operator()(const ContinueStmt&) const { return "continue"; }
  std::string operator()(const BreakStmt&) const { return "break"; }

  // The operator is passed as an argument and not as part of the format, so a percent sign in it
  // prints as itself. A missing operand shows as <nil>.
  static std::string Binary(const Node* lhs, std::string_view op, const Node* rhs) {
    return absl::StrFormat("%s %s %s", String(lhs), op, String(rhs));
  }
};

// Records that store a position return it. Binary forms store only the operator's place, so the
// search goes down the left operands: a + b - c starts where a does.
struct StartFinder {
  LnColPos operator()(const std::monostate&) const { return kInvalidLnColPos; }
  LnColPos operator()(const Identifier& r) const { return r.Start; }
  LnColPos operator()(const StringLiteral& r) const { return r.Start; }
  LnColPos operator()(const IntegerLiteral& r) const { return r.Start; }
  LnColPos operator()(const FloatLiteral& r) const { return r.Start; }
  LnColPos operator()(const BoolLiteral& r) const { return r.Start; }
  LnColPos operator()(const NilLiteral& r) const { return r.Start; }
  LnColPos operator()(const ListLiteral& r) const { return r.LBracket; }
  LnColPos operator()(const MapLiteral& r) const { return r.LBrace; }
  LnColPos operator()(const InExpr& r) const { return NodeStartPos(r.LHS); }
  LnColPos operator()(const ParenExpr& r) const { return r.LParen; }
  LnColPos operator()(const AttrExpr& r) const { return r.Start; }
  LnColPos operator()(const IndexExpr& r) const {
    if (r.Obj != nullptr) return NodeStartPos(r.Obj);
    return r.LBracket.empty() ? kInvalidLnColPos : r.LBracket.front();
  }
  LnColPos operator()(const UnaryExpr& r) const { return r.OpPos; }
  LnColPos operator()(const ArithmeticExpr& r) const { return NodeStartPos(r.LHS); }
  LnColPos operator()(const ConditionalExpr& r) const { return NodeStartPos(r.LHS); }
  LnColPos operator()(const AssignmentExpr& r) const {
    // Calling front() on an empty vector is undefined, hence this test and the like ones for index
    // brackets and if branches.
    return r.LHS.empty() ? kInvalidLnColPos : NodeStartPos(r.LHS.front());
  }
  LnColPos operator()(const CallExpr& r) const { return r.NamePos; }
  LnColPos operator()(const SliceExpr& r) const { return r.LBracket; }
  LnColPos operator()(const BlockStmt& r) const { return r.LBracePos; }
  LnColPos operator()(const IfelseStmt& r) const {
    return r.IfList.empty() ? kInvalidLnColPos : r.IfList.front().Start;
  }
  LnColPos operator()(const ForStmt& r) const { return r.ForPos; }
  LnColPos operator()(const ForInStmt& r) const { return r.ForPos; }
  LnColPos operator()(const ContinueStmt& r) const { return r.Start; }
  LnColPos operator()(const BreakStmt& r) const { return r.Start; }
};

}  // namespace

std::string_view String(NodeType t) {
  // The enum's underlying type is unsigned, so one upper bound check covers every value outside
  // the table.
  const auto i = static_cast<size_t>(t);
  return i < kNodeTypeNames.size() ? kNodeTypeNames[i] : "Undefined";
}

std::string_view String(DType t) {
  const auto i = static_cast<size_t>(t);
  return i < kDTypeNames.size() ? kDTypeNames[i] : "";
}

LnColPos Node::StartPos() const { return NodeStartPos(this); }

LnColPos NodeStartPos(const Node* node) {
  // Optional children may be null, so callers can pass them on without a test of their own.
  if (node == nullptr) return kInvalidLnColPos;
  return std::visit(StartFinder{}, node->elem);
}

std::string String(const Node* node) {
  if (node == nullptr) return "<nil>";
  return std::visit(Printer{}, node->elem);
}

std::string String(const Stmts& stmts) { return JoinNodes(stmts, "\n"); }

// The body is not visited, so the text of an if statement stays short however large its blocks
// are.
std::string String(const BlockStmt&) { return "block stmt"; }

std::string String(const IfStmtElem& elem) {
  return absl::StrCat(String(elem.Condition), " { block stmt }");
}

std::string String(const IfList& list) {
  if (list.empty()) return "";
  // The first branch is printed apart because only it takes "if"; two branches give: if a { block
  // stmt } elif b { block stmt }.
  std::string out = absl::StrCat("if ", String(list.front()));
  for (size_t i = 1; i < list.size(); ++i) absl::StrAppend(&out, " elif ", String(list[i]));
  return out;
}

}  // namespace qv::script
