#pragma once
// The parse state behind ParsePipeline, shared with the generated LALR(1)
// automaton (grammar.y): the lexer feed with its injected start item, the
// error list, and the node builders that the grammar's actions call. Builders
// tolerate absent operands (left by a builder that failed) and then build
// nothing more, so the first recorded error stands.

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/ast.h"
#include "script/item.h"
#include "script/lexer.h"
#include "script/token.h"

namespace qv::script {

using NodeList = std::vector<Node*>;

// The automaton's value record; it is copied bytewise, so it holds only
// pointers into the parser's storage and the item's view of the text.
struct SemVal {
  Stmts* aststmts;
  BlockStmt* astblock;
  IfStmtElem* ifitem;
  IfList* iflist;
  Node* node;
  NodeList* nodes;
  Item item;
};

struct ParseError {
  PositionRange Pos;
  std::string Err;
};

class Parser {
 public:
  void Reset(std::string_view text);
  // Drops everything the last parse made (a pooled record keeps no tree).
  void Clear();
  // Runs the automaton once over the text given to Reset.
  void Run();

  const std::vector<ParseError>& errs() const { return errs_; }
  const PosCache& pos_cache() const { return pos_cache_; }
  std::unique_ptr<SyntaxTree> TakeTree();

  // The automaton's lexer interface.
  int Lex(SemVal* lval);
  void InjectItem(ItemType kind);

  // Records the syntax error for the item read last (once per parse).
  void Unexpected();
  // Records "expression nests too deeply" when the automaton's stack is full.
  void StackExhausted();
  void SetResult(Stmts* stmts);

  // Storage for the lists the grammar builds before they go into records.
  Stmts* NewStmts(Node* first);
  Stmts* AppendStmt(Stmts* list, Node* stmt);
  NodeList* NewNodes(Node* first);
  NodeList* AppendNode(NodeList* list, Node* node);
  IfList* NewIfList(IfStmtElem* first);
  IfList* AppendIf(IfList* list, IfStmtElem* elem);

  std::string UnquoteString(const Item& item);
  std::string UnquoteMultilineString(const Item& item);

  Node* NewIdentifierLiteral(const Item& item, std::string name);
  Node* NewStringLiteral(const Item& item, std::string value);
  Node* NewNumberLiteral(const Item& item);
  Node* NewBoolLiteral(const Item& item, bool value);
  Node* NewNilLiteral(const Item& item);
  Node* NewBreakStmt(const Item& item);
  Node* NewContinueStmt(const Item& item);
  Node* NewParenExpr(const Item& open, Node* inner, const Item& close);
  Node* NewListLiteralStart(const Item& open);
  Node* NewListLiteralAppendExpr(Node* list, Node* elem);
  Node* NewListLiteralEnd(Node* list, const Item& close);
  Node* NewMapLiteralStart(const Item& open);
  Node* NewMapLiteralAppendExpr(Node* map, Node* key, Node* value);
  Node* NewMapLiteralEnd(Node* map, const Item& close);
  Node* NewEmptyMap(BlockStmt* block);
  Node* NewUnaryExpr(const Item& op, Node* operand);
  Node* NewArithmeticExpr(Node* lhs, Node* rhs, const Item& op);
  Node* NewConditionalExpr(Node* lhs, Node* rhs, const Item& op);
  Node* NewInExpr(Node* lhs, Node* rhs, const Item& op);
  Node* NewAssignmentStmt(NodeList* lhs, NodeList* rhs, const Item& op);
  Node* NewAssignmentStmt(Node* lhs, Node* rhs, const Item& op);
  Node* NewAttrExpr(Node* obj, Node* attr);
  Node* NewIndexExpr(Node* obj, const Item& open, Node* index, const Item& close);
  Node* NewCallExpr(Node* name, NodeList* args, const Item& open, const Item& close);
  Node* NewSliceExpr(Node* obj, Node* start, Node* end, Node* step, bool colon2, const Item& open,
                     const Item& close);
  BlockStmt* NewBlockStmt(const Item& open, Stmts* stmts, const Item& close);
  IfStmtElem* NewIfElem(const Item& keyword, Node* cond, BlockStmt* block);
  Node* NewIfElifStmt(IfList* list);
  Node* NewIfElifelseStmt(IfList* list, const Item& else_kw, BlockStmt* block);
  Node* NewForStmt(Node* init, Node* cond, Node* step, BlockStmt* block, const Item& for_kw);
  Node* NewForInStmt(Node* in, BlockStmt* block, const Item& for_kw);

 private:
  void AddParseErr(PositionRange range, std::string message);
  // An error at the item read last.
  void AddErrHere(std::string message);
  LnColPos At(Pos offset) const { return pos_cache_.LnCol(offset); }
  // Records the nesting error when a subtree `nest` high is too deep.
  bool TooDeep(uint32_t nest);
  // A node whose subtree is `nest` high, or an error and none beyond the limit.
  template <typename Record>
  Node* Make(Record&& record, uint32_t nest);

  Lexer lex_;
  std::string_view text_;
  PosCache pos_cache_;
  std::unique_ptr<SyntaxTree> tree_;
  Stmts* parse_result_ = nullptr;
  std::vector<ParseError> errs_;
  bool reported_unexpected_ = false;
  ItemType inject_ = ItemType::kEndMarker;
  bool injecting_ = false;
  Item last_item_;
  std::deque<Stmts> stmt_lists_;
  std::deque<NodeList> node_lists_;
  std::deque<IfList> if_lists_;
  std::deque<BlockStmt> blocks_;
  std::deque<IfStmtElem> if_elems_;
};

}  // namespace qv::script
