/*
 * Turns a syntax tree into one line of text by recursion: Dump picks the form for a node's kind
 * and calls itself, DumpList or DumpBlock for the children. Statements are joined with "; " and
 * other lists with a space, so 1 + 2 * 3 parsed with the usual precedence reads (+ 1 (* 2 3)).
 */
#pragma once
// Test helper: the tree as a compact S-expression, which unlike the text forms
// shows grouping, kinds and absent parts ("_").

#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "script/ast.h"
#include "base/go_quote.h"
#include "base/go_utf8.h"

namespace qv::script::testing {

// Declared ahead because DumpList and DumpBlock call it while its own definition calls them.
std::string Dump(const Node* n);

inline std::string DumpList(const std::vector<Node*>& nodes, const char* sep = " ") {
  std::string out;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) out += sep;
    out += Dump(nodes[i]);
  }
  return out;
}

inline std::string DumpBlock(const BlockStmt& b) { return "{" + DumpList(b.Stmts, "; ") + "}"; }

inline std::string Dump(const Node* n) {
  if (n == nullptr) return "_";
  // std::visit needs an overload for every alternative of elem, so a node kind that none of these
  // accepts stops the build.
  struct V {
    std::string operator()(const std::monostate&) { return "invalid"; }
    std::string operator()(const Identifier& r) { return r.Name; }
    // Quoting keeps the string "a" apart from the identifier a.
    std::string operator()(const StringLiteral& r) { return base::Quote(r.Val); }
    std::string operator()(const IntegerLiteral& r) { return absl::StrCat(r.Val); }
    // The f suffix keeps the float 2 (2f) apart from the integer 2. %g shows six significant
    // digits, so floats that differ only beyond those look the same.
    std::string operator()(const FloatLiteral& r) { return absl::StrFormat("%gf", r.Val); }
    std::string operator()(const BoolLiteral& r) { return r.Val ? "true" : "false"; }
    std::string operator()(const NilLiteral&) { return "nil"; }
    std::string operator()(const ListLiteral& r) { return "[" + DumpList(r.List) + "]"; }
    std::string operator()(const MapLiteral& r) {
      std::string out = "{";
      for (size_t i = 0; i < r.KeyValeList.size(); ++i) {
        if (i > 0) out += " ";
        out += Dump(r.KeyValeList[i].first) + ":" + Dump(r.KeyValeList[i].second);
      }
      return out + "}";
    }
    std::string operator()(const InExpr& r) {
      return "(in " + Dump(r.LHS) + " " + Dump(r.RHS) + ")";
    }
    std::string operator()(const ParenExpr& r) { return "(paren " + Dump(r.Param) + ")"; }
    std::string operator()(const AttrExpr& r) {
      return "(. " + Dump(r.Obj) + " " + Dump(r.Attr) + ")";
    }
    std::string operator()(const IndexExpr& r) {
      return "(index " + Dump(r.Obj) + " " + DumpList(r.Index) + ")";
    }
    std::string operator()(const UnaryExpr& r) { return "(" + r.Op + " " + Dump(r.RHS) + ")"; }
    std::string operator()(const ArithmeticExpr& r) { return Bin(r.Op, r.LHS, r.RHS); }
    std::string operator()(const ConditionalExpr& r) { return Bin(r.Op, r.LHS, r.RHS); }
    // Both sides are lists, hence the brackets: a = 1 gives (= [a] [1]).
    std::string operator()(const AssignmentExpr& r) {
      return "(" + r.Op + " [" + DumpList(r.LHS) + "] [" + DumpList(r.RHS) + "])";
    }
    std::string operator()(const CallExpr& r) {
      return "(call " + r.Name + (r.Param.empty() ? "" : " ") + DumpList(r.Param) + ")";
    }
    // Colon2 alone decides whether a step is shown. With it set and no step the form is (slice2 a
    // 1 _ _); without it, (slice a 1 _).
    std::string operator()(const SliceExpr& r) {
      return std::string(r.Colon2 ? "(slice2 " : "(slice ") + Dump(r.Obj) + " " + Dump(r.Start) +
             " " + Dump(r.End) + (r.Colon2 ? " " + Dump(r.Step) : "") + ")";
    }
    std::string operator()(const BlockStmt& r) { return DumpBlock(r); }
    // The first branch has no keyword and later ones get elif: (if a {x} elif b {y} else {z}). A
    // null Else prints nothing, while an empty else block prints else {}.
    std::string operator()(const IfelseStmt& r) {
      std::string out = "(if";
      for (size_t i = 0; i < r.IfList.size(); ++i) {
        out += (i == 0 ? " " : " elif ") + Dump(r.IfList[i].Condition) + " " +
               DumpBlock(r.IfList[i].Block);
      }
      if (r.Else != nullptr) out += " else " + DumpBlock(*r.Else);
      return out + ")";
    }
    // An absent init, condition or step still takes its place, as in (for _ c _ {}), so the three
    // cannot be confused.
    std::string operator()(const ForStmt& r) {
      return "(for " + Dump(r.Init) + " " + Dump(r.Cond) + " " + Dump(r.Loop) + " " +
             DumpBlock(r.Body) + ")";
    }
    std::string operator()(const ForInStmt& r) {
      return "(forin " + Dump(r.Varb) + " " + Dump(r.Iter) + " " + DumpBlock(r.Body) + ")";
    }
    std::string operator()(const ContinueStmt&) { return "continue"; }
    std::string operator()(const BreakStmt&) { return "break"; }
    static std::string Bin(const std::string& op, const Node* l, const Node* r) {
      return "(" + op + " " + Dump(l) + " " + Dump(r) + ")";
    }
  };
  return std::visit(V{}, n->elem);
}

inline std::string Dump(const Stmts& stmts) { return DumpList(stmts, "; "); }

}  // namespace qv::script::testing
