#pragma once
// The syntax tree of a condition text. The parser builds it once; afterwards
// it is immutable and may be evaluated from many threads at once (compiled
// patterns and the prepared evaluation form included). Every node prints back in a fixed form (String), which
// callers show in logs and status pages.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "filter/token.h"

namespace re2 {
class RE2;
}

namespace qv::filter {

class KVs;
struct Program;

enum class NodeKind {
  kWhereConditions,
  kWhereCondition,
  kBinaryExpr,
  kParenExpr,
  kIdentifier,
  kAttrExpr,
  kStringLiteral,
  kNumberLiteral,
  kBoolLiteral,
  kNilLiteral,
  kRegex,
  kStar,
  kNodeList,
  kFuncExpr,
  kFuncArg,
  kFuncArgList,
  kCascadeFunctions,
};

// The kind's name as messages show it ("Identifier", "NodeList", ...).
std::string_view NodeTypeName(NodeKind kind);

class Node {
 public:
  explicit Node(NodeKind kind) : kind_(kind) {}
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  NodeKind Kind() const { return kind_; }
  // Nodes carry no source positions.
  const PositionRange* Pos() const { return nullptr; }
  virtual std::string String() const = 0;

  // Nesting depth of the subtree (a leaf is 1); the parser bounds it so that
  // printing, evaluating and freeing a tree never exhaust the stack.
  int depth() const { return depth_; }

 protected:
  void SetDepthFrom(const Node* child) {
    if (child != nullptr && child->depth_ + 1 > depth_) depth_ = child->depth_ + 1;
  }

 private:
  NodeKind kind_;
  int depth_ = 1;
};

using NodePtr = std::unique_ptr<Node>;

// Joins the printed forms of `nodes` with `sep`, skipping absent elements.
std::string JoinStrings(const std::vector<NodePtr>& nodes, std::string_view sep);

struct Identifier final : Node {
  explicit Identifier(std::string name) : Node(NodeKind::kIdentifier), Name(std::move(name)) {}
  std::string String() const override { return Name; }
  std::string Name;
};

struct AttrExpr final : Node {
  AttrExpr(NodePtr obj, NodePtr attr);
  std::string String() const override;
  NodePtr Obj;
  NodePtr Attr;
};

struct StringLiteral final : Node {
  explicit StringLiteral(std::string val) : Node(NodeKind::kStringLiteral), Val(std::move(val)) {}
  std::string String() const override { return "'" + Val + "'"; }
  std::string Val;
};

struct NumberLiteral final : Node {
  NumberLiteral() : Node(NodeKind::kNumberLiteral) {}
  std::string String() const override;
  bool IsPositiveInteger() const { return IsInt && Int > 0; }
  void Reverse();
  bool IsInt = false;
  double Float = 0;
  int64_t Int = 0;
};

struct BoolLiteral final : Node {
  explicit BoolLiteral(bool val) : Node(NodeKind::kBoolLiteral), Val(val) {}
  std::string String() const override { return Val ? "true" : "false"; }
  bool Val;
};

struct NilLiteral final : Node {
  NilLiteral() : Node(NodeKind::kNilLiteral) {}
  std::string String() const override { return "nil"; }
};

struct Regex final : Node {
  // `re` is the pattern compiled at parse time; null when it did not compile.
  Regex(std::string pattern, std::unique_ptr<re2::RE2> re);
  ~Regex() override;
  std::string String() const override { return "re('" + Pattern + "')"; }
  std::string Pattern;
  std::unique_ptr<re2::RE2> Re;
};

struct Star final : Node {
  Star() : Node(NodeKind::kStar) {}
  std::string String() const override { return "*"; }
};

struct NodeList final : Node {
  NodeList() : Node(NodeKind::kNodeList) {}
  void Append(NodePtr n);
  std::string String() const override { return "[" + JoinStrings(Elems, ", ") + "]"; }
  std::vector<NodePtr> Elems;
};

struct FuncArgList final : Node {
  explicit FuncArgList(std::vector<NodePtr> elems);
  std::string String() const override { return "[" + JoinStrings(Elems, ", ") + "]"; }
  std::vector<NodePtr> Elems;
};

struct FuncArg final : Node {
  FuncArg(std::string name, NodePtr val);
  std::string String() const override;
  std::string ArgName;
  NodePtr ArgVal;
};

struct FuncExpr final : Node {
  FuncExpr(std::string name, std::vector<NodePtr> params);
  std::string String() const override { return Name + "(" + JoinStrings(Param, ", ") + ")"; }
  std::string Name;  // lower-cased
  std::vector<NodePtr> Param;
};

struct CascadeFunctions final : Node {
  CascadeFunctions() : Node(NodeKind::kCascadeFunctions) {}
  void Append(NodePtr f);
  std::string String() const override { return JoinStrings(Funcs, "."); }
  std::vector<NodePtr> Funcs;
};

struct ParenExpr final : Node {
  explicit ParenExpr(NodePtr param);
  std::string String() const override;
  NodePtr Param;
};

struct BinaryExpr final : Node {
  BinaryExpr(ItemType op, NodePtr lhs, NodePtr rhs);
  std::string String() const override;
  ItemType Op;
  NodePtr LHS;
  NodePtr RHS;
  bool ReturnBool;
};

// One braced condition: all of its expressions must hold.
struct WhereCondition final : Node {
  WhereCondition() : Node(NodeKind::kWhereCondition) {}
  void Append(NodePtr expr);
  std::string String() const override { return "{" + JoinStrings(conditions, " and ") + "}"; }
  std::vector<NodePtr> conditions;
};

// The conditions of one text; a point is selected by the first that holds.
struct WhereConditions final : Node {
  WhereConditions();
  ~WhereConditions() override;
  std::string String() const override;
  // Builds the form evaluation runs on, once; GetConds does it when it parses.
  void Prepare() const;
  // Index of the first condition that holds, or -1.
  int Eval(const KVs& kvs) const;
  std::vector<std::unique_ptr<WhereCondition>> Conditions;

 private:
  mutable std::once_flag prepared_;
  mutable std::unique_ptr<const Program> program_;
};

}  // namespace qv::filter
