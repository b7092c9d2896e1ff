#pragma once
// The syntax tree. A Node holds one record; its NodeType is the record's kind.
// Nodes refer to their children by plain pointer: every node of one parsed
// script lives in that script's SyntaxTree, which frees them all at once, so
// no destructor ever walks the tree. After the check pass the tree is
// read-only and shared by any number of runs.

#include <any>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "script/token.h"

namespace re2 {
class RE2;
}

namespace qv::script {

class GrokRegexp;

enum class NodeType : uint32_t {
  kInvalid = 0,
  kIdentifier,
  kStringLiteral,
  kIntLiteral,
  kFloatLiteral,
  kBoolLiteral,
  kNilLiteral,
  kListLiteral,
  kMapLiteral,
  kInExpr,
  kParenExpr,
  kAttrExpr,
  kIndexExpr,
  kUnaryExpr,
  kArithmeticExpr,
  kConditionalExpr,
  kAssignmentExpr,
  kCallExpr,
  kSliceExpr,
  kBlockStmt,
  kIfelseStmt,
  kForStmt,
  kForInStmt,
  kContinueStmt,
  kBreakStmt,
};
// "Identifier", "IntLiteral", ...; "Undefined" outside the kinds.
std::string_view String(NodeType t);

// The type of a script value.
enum class DType : uint32_t { kInvalid = 0, kVoid, kNil, kBool, kInt, kFloat, kStr, kList, kMap };
// "invalid", "void", ...; "" outside the types.
std::string_view String(DType t);

struct Node;
using Stmts = std::vector<Node*>;

struct Identifier {
  std::string Name;  // a back-quoted name unquoted
  LnColPos Start;
};
struct StringLiteral {
  std::string Val;
  LnColPos Start;
};
struct IntegerLiteral {
  int64_t Val = 0;
  LnColPos Start;
};
struct FloatLiteral {
  double Val = 0;
  LnColPos Start;
};
struct BoolLiteral {
  bool Val = false;
  LnColPos Start;
};
struct NilLiteral {
  LnColPos Start;
};
struct ListLiteral {
  std::vector<Node*> List;
  LnColPos LBracket, RBracket;
};
struct MapLiteral {
  std::vector<std::pair<Node*, Node*>> KeyValeList;  // key, value in written order
  LnColPos LBrace, RBrace;
};
struct InExpr {
  std::string Op;  // "in"
  Node* LHS = nullptr;
  Node* RHS = nullptr;
  LnColPos OpPos;
};
struct ParenExpr {
  Node* Param = nullptr;
  LnColPos LParen, RParen;
};
struct AttrExpr {
  Node* Obj = nullptr;   // may be absent
  Node* Attr = nullptr;  // may be absent
  LnColPos Start;
};
struct IndexExpr {
  Node* Obj = nullptr;       // an Identifier node; absent in the .[i] form
  std::vector<Node*> Index;  // one per bracket level, left to right
  std::vector<LnColPos> LBracket, RBracket;
};
struct UnaryExpr {
  std::string Op;  // "+", "-" or "!"
  Node* RHS = nullptr;
  LnColPos OpPos;
};
struct ArithmeticExpr {
  std::string Op;
  Node* LHS = nullptr;
  Node* RHS = nullptr;
  LnColPos OpPos;
};
struct ConditionalExpr {
  std::string Op;
  Node* LHS = nullptr;
  Node* RHS = nullptr;
  LnColPos OpPos;
};
// Also a named call argument (name = value), one node on each side.
struct AssignmentExpr {
  std::vector<Node*> LHS;
  std::vector<Node*> RHS;
  std::string Op;
  LnColPos OpPos;
};
struct CallExpr {
  LnColPos NamePos, LParen, RParen;
  std::string Name;  // as written
  std::vector<Node*> Param;
  std::vector<Node*> ParamNormalized;  // arguments in the built-in's order
  std::any PrivateData;                // what a built-in's check keeps for its runs
  std::shared_ptr<const GrokRegexp> Grok;
  std::shared_ptr<const re2::RE2> Re;
};
struct SliceExpr {
  Node* Obj = nullptr;
  Node* Start = nullptr;  // Start, End and Step may be absent
  Node* End = nullptr;
  Node* Step = nullptr;
  bool Colon2 = false;  // the form with two colons was written
  LnColPos LBracket, RBracket;
};
struct BlockStmt {
  LnColPos LBracePos, RBracePos;
  ::qv::script::Stmts Stmts;
};
struct IfStmtElem {
  Node* Condition = nullptr;
  BlockStmt Block;
  LnColPos Start;
};
using IfList = std::vector<IfStmtElem>;
struct IfelseStmt {
  ::qv::script::IfList IfList;
  std::unique_ptr<BlockStmt> Else;  // absent without else
  LnColPos ElsePos;
};
struct ForStmt {
  Node* Init = nullptr;  // Init, Cond and Loop may be absent
  Node* Cond = nullptr;
  Node* Loop = nullptr;
  BlockStmt Body;
  LnColPos ForPos;
};
struct ForInStmt {
  Node* Varb = nullptr;
  Node* Iter = nullptr;
  BlockStmt Body;
  LnColPos ForPos, InPos;
};
struct ContinueStmt {
  LnColPos Start;
};
struct BreakStmt {
  LnColPos Start;
};

// Alternatives in NodeType order, so the index of the held record is its kind.
using NodeRecord =
    std::variant<std::monostate, Identifier, StringLiteral, IntegerLiteral, FloatLiteral,
                 BoolLiteral, NilLiteral, ListLiteral, MapLiteral, InExpr, ParenExpr, AttrExpr,
                 IndexExpr, UnaryExpr, ArithmeticExpr, ConditionalExpr, AssignmentExpr, CallExpr,
                 SliceExpr, BlockStmt, IfelseStmt, ForStmt, ForInStmt, ContinueStmt, BreakStmt>;

struct Node {
  NodeRecord elem;
  // Height of the subtree under this node (a leaf is 1); the parser refuses
  // trees deeper than kMaxNesting, so every recursive walk stays shallow.
  uint32_t nest = 1;

  NodeType Type() const { return static_cast<NodeType>(elem.index()); }

  // Typed access; asking for a kind the node does not hold aborts.
#define QV_SCRIPT_NODE_ACCESSOR(T) \
  T& As##T() { return Get<T>(); }  \
  const T& As##T() const { return const_cast<Node*>(this)->Get<T>(); }
  QV_SCRIPT_NODE_ACCESSOR(Identifier)
  QV_SCRIPT_NODE_ACCESSOR(StringLiteral)
  QV_SCRIPT_NODE_ACCESSOR(IntegerLiteral)
  QV_SCRIPT_NODE_ACCESSOR(FloatLiteral)
  QV_SCRIPT_NODE_ACCESSOR(BoolLiteral)
  QV_SCRIPT_NODE_ACCESSOR(NilLiteral)
  QV_SCRIPT_NODE_ACCESSOR(ListLiteral)
  QV_SCRIPT_NODE_ACCESSOR(MapLiteral)
  QV_SCRIPT_NODE_ACCESSOR(InExpr)
  QV_SCRIPT_NODE_ACCESSOR(ParenExpr)
  QV_SCRIPT_NODE_ACCESSOR(AttrExpr)
  QV_SCRIPT_NODE_ACCESSOR(IndexExpr)
  QV_SCRIPT_NODE_ACCESSOR(UnaryExpr)
  QV_SCRIPT_NODE_ACCESSOR(ArithmeticExpr)
  QV_SCRIPT_NODE_ACCESSOR(ConditionalExpr)
  QV_SCRIPT_NODE_ACCESSOR(AssignmentExpr)
  QV_SCRIPT_NODE_ACCESSOR(CallExpr)
  QV_SCRIPT_NODE_ACCESSOR(SliceExpr)
  QV_SCRIPT_NODE_ACCESSOR(BlockStmt)
  QV_SCRIPT_NODE_ACCESSOR(IfelseStmt)
  QV_SCRIPT_NODE_ACCESSOR(ForStmt)
  QV_SCRIPT_NODE_ACCESSOR(ForInStmt)
  QV_SCRIPT_NODE_ACCESSOR(ContinueStmt)
  QV_SCRIPT_NODE_ACCESSOR(BreakStmt)
#undef QV_SCRIPT_NODE_ACCESSOR

  template <typename T>
  T& Get() {
    if (T* r = std::get_if<T>(&elem)) return *r;
    std::abort();
  }

  // Kinds from Identifier to SliceExpr are expressions; the rest are statements.
  bool IsExpr() const { return Type() >= NodeType::kIdentifier && Type() <= NodeType::kSliceExpr; }
  LnColPos StartPos() const;
};

inline constexpr uint32_t kMaxNesting = 1000;

// Where a node begins; an absent node or one without a record gives
// kInvalidLnColPos. An object-less index expression starts at its first [.
LnColPos NodeStartPos(const Node* node);

// The text forms that messages and key paths use.
std::string String(const Node* node);
std::string String(const Stmts& stmts);  // one statement per line
std::string String(const BlockStmt& block);
std::string String(const IfStmtElem& elem);
std::string String(const IfList& list);

// A parsed script: its statements and the storage of all its nodes.
class SyntaxTree {
 public:
  SyntaxTree() = default;
  SyntaxTree(const SyntaxTree&) = delete;
  SyntaxTree& operator=(const SyntaxTree&) = delete;

  template <typename Record>
  Node* New(Record&& record, uint32_t nest = 1) {
    if (used_ == kChunk) {
      chunks_.push_back(std::make_unique<Node[]>(kChunk));
      used_ = 0;
    }
    Node& n = chunks_.back()[used_++];
    n.elem.template emplace<std::decay_t<Record>>(std::forward<Record>(record));
    n.nest = nest;
    return &n;
  }

  Stmts& stmts() { return stmts_; }
  const Stmts& stmts() const { return stmts_; }

 private:
  // Nodes live in fixed chunks, so their addresses never change.
  static constexpr size_t kChunk = 64;
  std::vector<std::unique_ptr<Node[]>> chunks_;
  size_t used_ = kChunk;
  Stmts stmts_;
};

}  // namespace qv::script
