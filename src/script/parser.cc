/*
 * Turns script text into a syntax tree or one positioned error. ParsePipeline borrows a Parser
 * from a pool and runs the grammar's automaton, which pulls tokens through Lex and builds nodes
 * from the bottom up with the New and Append methods. Nodes belong to the tree; statement lists,
 * blocks and if elements wait in the parser until a node takes over their contents. A builder that
 * fails records an error and returns null, and those above it cope with null, so parsing can go
 * on; one recorded error is enough to withhold the tree.
 */
#include "script/parser.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "absl/strings/str_cat.h"
#include "base/strview.h"
#include "base/go_quote.h"
#include "base/go_utf8.h"
#include "script/grammar.hh"
#include "script/number.h"
#include "script/parser_internal.h"
#include "script/unquote.h"

namespace qv::script {
namespace {

// A node's nest is its height: 1 for a leaf, otherwise one more than its highest child. A missing
// child counts as 0, so callers need no null test.
uint32_t Height(const Node* n) { return n == nullptr ? 0 : n->nest; }

// An empty list has height 0, like a missing node.
uint32_t Height(const std::vector<Node*>& nodes) {
  uint32_t h = 0;
  for (const Node* n : nodes) h = std::max(h, Height(n));
  return h;
}

absl::string_view KindName(NodeType t) { return base::ToAbsl(String(t)); }

// Accepts null, since operands and slice bounds may be missing.
bool IsKind(const Node* n, NodeType t) { return n != nullptr && n->Type() == t; }

// Parser records are reused: a record keeps its buffers between parses.
class ParserPool {
 public:
  // Hands out the record returned last, or a new one when none is idle, so parallel parses never
  // share a record or wait for one to come back.
  std::unique_ptr<Parser> Get() {
    std::lock_guard lock(mu_);
    if (free_.empty()) return std::make_unique<Parser>();
    auto p = std::move(free_.back());
    free_.pop_back();
    return p;
  }
  void Put(std::unique_ptr<Parser> p) {
    std::lock_guard lock(mu_);
    // With 16 records idle, a further one is destroyed on return, so a burst of parallel parses
    // does not hold its memory for good.
    if (free_.size() < kMaxIdle) free_.push_back(std::move(p));
  }

 private:
  static constexpr size_t kMaxIdle = 16;
  std::mutex mu_;
  std::vector<std::unique_ptr<Parser>> free_;
};

ParserPool& Pool() {
  // Deliberately never deleted, so a parse that runs during program exit still finds the pool
  // alive.
  static ParserPool* const pool = new ParserPool();
  return *pool;
}

}  // namespace

// The result holds either a tree or an error. Of several errors only the first recorded is
// reported, at the line and column where its range starts.
ParseResult ParsePipeline(std::string_view name, std::string_view text) {
  std::unique_ptr<Parser> p = Pool().Get();
  ParseResult out;
  try {
    p->Reset(text);
    p->Run();
    if (p->errs().empty()) {
      out.tree = p->TakeTree();
    } else {
      // This reference points into the parser's error list, so the error must be built before
      // Clear runs.
      const ParseError& first = p->errs().front();
      out.err = NewErr(name, p->pos_cache().LnCol(first.Pos.Start), first.Err);
    }
  } catch (const std::exception& e) {
    // An exception, such as the logic_error of InjectItem, becomes a plain error for the caller,
    // with its detail on stderr.
    std::fprintf(stderr, "parser panic: %s\n", e.what());
    out.tree.reset();
    out.err = NewErr(name, kInvalidLnColPos, "unexpected error");
  }
  // Reached after an exception too. An idle record must not keep views into the caller's text or
  // pieces of an unfinished parse.
  p->Clear();
  Pool().Put(std::move(p));
  return out;
}

// The parser and its lexer keep views of the text, so it must stay alive until the parse ends.
void Parser::Reset(std::string_view text) {
  Clear();
  text_ = text;
  lex_.Reset(text);
  pos_cache_ = PosCache(text);
  tree_ = std::make_unique<SyntaxTree>();
}

void Parser::Clear() {
  text_ = {};
  lex_.Reset({});
  tree_.reset();
  pos_cache_ = PosCache();
  // Points into stmt_lists_, which is emptied below, and would otherwise dangle.
  parse_result_ = nullptr;
  errs_.clear();
  reported_unexpected_ = false;
  injecting_ = false;
  last_item_ = Item{};
  stmt_lists_.clear();
  node_lists_.clear();
  if_lists_.clear();
  blocks_.clear();
  if_elems_.clear();
}

// The injected marker is the first token the automaton sees and selects what it is to parse.
void Parser::Run() {
  InjectItem(ItemType::kStartStmts);
  // 2 means the automaton's stack is full; every other outcome is in errs_.
  if (qvscript_parse(this) == 2) StackExhausted();
}

// Moves the statements out of the parser's list into the tree; without a result the tree stays
// empty. It gives tree_ away, so it can be called once per parse.
std::unique_ptr<SyntaxTree> Parser::TakeTree() {
  if (parse_result_ != nullptr) tree_->stmts() = std::move(*parse_result_);
  return std::move(tree_);
}

// Returns the token number and leaves the item in lval. An injected token goes first and touches
// neither lval nor last_item_. The end of the text takes two calls: the first gives kEof and
// injects kEndMarker, which the second returns.
int Parser::Lex(SemVal* lval) {
  if (injecting_) {
    injecting_ = false;
    return static_cast<int>(inject_);
  }
  do {
    lex_.NextItem(&lval->item);
  } while (lval->item.Typ == ItemType::kComment);
  // Builders place their errors at this item, which may already be the token after the construct
  // they build.
  last_item_ = lval->item;
  switch (lval->item.Typ) {
    case ItemType::kEof:
      InjectItem(ItemType::kEndMarker);
      return static_cast<int>(ItemType::kEof);
    case ItemType::kError:
      // The range runs from the start of the bad item to the end of the text. The message is
      // copied because the item only views the lexer's storage, and kEndMarker then ends the token
      // stream for the automaton.
      AddParseErr({lex_.start(), static_cast<Pos>(text_.size())}, std::string(lval->item.Val));
      return static_cast<int>(ItemType::kEndMarker);
    default:
      return static_cast<int>(lval->item.Typ);
  }
}

// There is a single slot, so a second injection before Lex has taken the first would lose a token;
// it throws instead.
void Parser::InjectItem(ItemType kind) {
  if (injecting_) throw std::logic_error("cannot inject multiple Items into the token stream");
  if (kind != ItemType::kEndMarker && kind != ItemType::kStartStmts) {
    throw std::logic_error("cannot inject symbol that isn't start symbol");
  }
  inject_ = kind;
  injecting_ = true;
}

// Adds at most one such message per parse, and none after a lexical error, which Lex has already
// recorded with a better text.
void Parser::Unexpected() {
  if (last_item_.Typ == ItemType::kError || reported_unexpected_) return;
  reported_unexpected_ = true;
  AddParseErr(last_item_.Range(), absl::StrCat("unexpected: ", last_item_.Desc()));
}

// One above the limit is the smallest height TooDeep refuses, so a full automaton stack gives the
// same message as a tree that is too high.
void Parser::StackExhausted() { TooDeep(kMaxNesting + 1); }

void Parser::SetResult(Stmts* stmts) { parse_result_ = stmts; }

// Order matters: ParsePipeline reports the front of this list.
void Parser::AddParseErr(PositionRange range, std::string message) {
  errs_.push_back(ParseError{range, std::move(message)});
}

void Parser::AddErrHere(std::string message) {
  AddParseErr(last_item_.Range(), std::move(message));
}

// True means that the error has been recorded and the caller should return null. A height of
// exactly kMaxNesting passes.
bool Parser::TooDeep(uint32_t nest) {
  if (nest <= kMaxNesting) return false;
  AddErrHere("expression nests too deeply");
  return true;
}

// Builders create their nodes here, so a new node cannot miss the height check. It comes before
// the allocation, and a refused record never reaches the tree. Code that raises the height of an
// existing node has to call TooDeep itself.
template <typename Record>
Node* Parser::Make(Record&& record, uint32_t nest) {
  if (TooDeep(nest)) return nullptr;
  return tree_->New(std::forward<Record>(record), nest);
}

// Returns a pointer to an element of stmt_lists_, so that container must not move its elements
// when more lists are added during the parse.
Stmts* Parser::NewStmts(Node* first) { return AppendStmt(&stmt_lists_.emplace_back(), first); }

// A null statement is left out, so a statement that failed to build leaves no hole in the list.
Stmts* Parser::AppendStmt(Stmts* list, Node* stmt) {
  if (stmt != nullptr) list->push_back(stmt);
  return list;
}

NodeList* Parser::NewNodes(Node* first) { return AppendNode(&node_lists_.emplace_back(), first); }

NodeList* Parser::AppendNode(NodeList* list, Node* node) {
  if (node != nullptr) list->push_back(node);
  return list;
}

IfList* Parser::NewIfList(IfStmtElem* first) { return AppendIf(&if_lists_.emplace_back(), first); }

// Moves the element's contents into the list, so an element can be appended once.
IfList* Parser::AppendIf(IfList* list, IfStmtElem* elem) {
  if (elem != nullptr) list->push_back(std::move(*elem));
  return list;
}

// On failure the error is recorded and an empty text returned, so the caller can still build a
// literal and the parse goes on.
std::string Parser::UnquoteString(const Item& item) {
  auto v = Unquote(item.Val);
  if (v.ok()) return *std::move(v);
  AddErrHere(absl::StrCat("error unquoting string ", base::Quote(item.Val), ": ", v.status().message()));
  return "";
}

std::string Parser::UnquoteMultilineString(const Item& item) {
  auto v = UnquoteMultiline(item.Val);
  if (v.ok()) return *std::move(v);
  AddErrHere(absl::StrCat("error unquoting multiline string ", base::Quote(item.Val), ": ",
                          v.status().message()));
  return "";
}

Node* Parser::NewIdentifierLiteral(const Item& item, std::string name) {
  return Make(Identifier{std::move(name), At(item.Pos)}, 1);
}

Node* Parser::NewStringLiteral(const Item& item, std::string value) {
  return Make(StringLiteral{std::move(value), At(item.Pos)}, 1);
}

// An integer too large for 64 bits becomes a float: 9223372036854775808 is one past the int limit
// and yields a FloatLiteral. The item has no sign; NewUnaryExpr applies that later.
Node* Parser::NewNumberLiteral(const Item& item) {
  auto v = ParseNumberLiteral(item.Val);
  if (const auto* i = std::get_if<int64_t>(&v)) return Make(IntegerLiteral{*i, At(item.Pos)}, 1);
  if (const auto* f = std::get_if<double>(&v)) return Make(FloatLiteral{*f, At(item.Pos)}, 1);
  AddErrHere(absl::StrCat("error parsing number: ", std::get<NumberError>(v).message));
  return nullptr;
}

Node* Parser::NewBoolLiteral(const Item& item, bool value) {
  return Make(BoolLiteral{value, At(item.Pos)}, 1);
}

Node* Parser::NewNilLiteral(const Item& item) { return Make(NilLiteral{At(item.Pos)}, 1); }

Node* Parser::NewBreakStmt(const Item& item) { return Make(BreakStmt{At(item.Pos)}, 1); }

Node* Parser::NewContinueStmt(const Item& item) { return Make(ContinueStmt{At(item.Pos)}, 1); }

// Parentheses add a level of their own: x has height 1, (x) 2 and ((x)) 3.
Node* Parser::NewParenExpr(const Item& open, Node* inner, const Item& close) {
  return Make(ParenExpr{inner, At(open.Pos), At(close.Pos)}, Height(inner) + 1);
}

// A list literal is made in three steps: this node, one append per element, then
// NewListLiteralEnd, which fills in the closing bracket.
Node* Parser::NewListLiteralStart(const Item& open) {
  return Make(ListLiteral{{}, At(open.Pos), {}}, 1);
}

// Extends the node in place, so the height is checked and raised here and not in Make. For [1,
// [2]] it starts at 1, becomes 2 with the 1, and 3 with the inner list of height 2. A null list is
// passed on without a second error.
Node* Parser::NewListLiteralAppendExpr(Node* list, Node* elem) {
  if (list == nullptr) return nullptr;
  if (list->Type() != NodeType::kListLiteral) {
    AddErrHere(absl::StrCat(KindName(list->Type()), " object is not ListLiteral"));
    return nullptr;
  }
  // The failed element is dropped and the list survives, so later elements are still checked.
  if (elem == nullptr) return list;
  if (TooDeep(elem->nest + 1)) return nullptr;
  list->AsListLiteral().List.push_back(elem);
  list->nest = std::max(list->nest, elem->nest + 1);
  return list;
}

Node* Parser::NewListLiteralEnd(Node* list, const Item& close) {
  if (list == nullptr) return nullptr;
  if (list->Type() != NodeType::kListLiteral) {
    AddErrHere(absl::StrCat(KindName(list->Type()), " object is not ListLiteral"));
    return nullptr;
  }
  list->AsListLiteral().RBracket = At(close.Pos);
  return list;
}

Node* Parser::NewMapLiteralStart(const Item& open) {
  return Make(MapLiteral{{}, At(open.Pos), {}}, 1);
}

// Works like the list append, with an entry as high as the higher of its two halves plus one: "a":
// [1] has halves of 1 and 2 and lifts the map to 3. An entry with a null half is left out.
Node* Parser::NewMapLiteralAppendExpr(Node* map, Node* key, Node* value) {
  if (map == nullptr) return nullptr;
  if (map->Type() != NodeType::kMapLiteral) {
    AddErrHere(absl::StrCat(KindName(map->Type()), " object is not MapLiteral"));
    return nullptr;
  }
  if (key == nullptr || value == nullptr) return map;
  const uint32_t nest = std::max(key->nest, value->nest) + 1;
  if (TooDeep(nest)) return nullptr;
  map->AsMapLiteral().KeyValeList.emplace_back(key, value);
  map->nest = std::max(map->nest, nest);
  return map;
}

Node* Parser::NewMapLiteralEnd(Node* map, const Item& close) {
  if (map == nullptr) return nullptr;
  if (map->Type() != NodeType::kMapLiteral) {
    AddErrHere(absl::StrCat(KindName(map->Type()), " object is not MapLiteral"));
    return nullptr;
  }
  map->AsMapLiteral().RBrace = At(close.Pos);
  return map;
}

// Reuses the brace positions of a block that turned out to be a map. The block's statements are
// not looked at, so it has to be an empty one.
Node* Parser::NewEmptyMap(BlockStmt* block) {
  return Make(MapLiteral{{}, block->LBracePos, block->RBracePos}, 1);
}

// A sign before a number literal is folded into it: -5 is one literal that starts at the sign and
// gains no height, and - -5 folds back to 5. A sign before anything else, even (5), makes a
// UnaryExpr, and so does the operator !.
Node* Parser::NewUnaryExpr(const Item& op, Node* operand) {
  if (operand == nullptr) return nullptr;
  const bool sign = op.Typ == ItemType::kAdd || op.Typ == ItemType::kSub;
  const bool negate = op.Typ == ItemType::kSub;
  if (sign && operand->Type() == NodeType::kIntLiteral) {
    auto& lit = operand->AsIntegerLiteral();
    if (negate) lit.Val = static_cast<int64_t>(0 - static_cast<uint64_t>(lit.Val));
    lit.Start = At(op.Pos);
    return operand;
  }
  if (sign && operand->Type() == NodeType::kFloatLiteral) {
    auto& lit = operand->AsFloatLiteral();
    if (negate) lit.Val = -lit.Val;
    lit.Start = At(op.Pos);
    return operand;
  }
  return Make(UnaryExpr{std::string(OpText(op.Typ)), operand, At(op.Pos)}, operand->nest + 1);
}

Node* Parser::NewArithmeticExpr(Node* lhs, Node* rhs, const Item& op) {
  // Refuses a divisor that is literally zero, including a folded -0.0, which equals 0. A zero
  // inside parentheses or from a variable passes and is left to run time.
  if (op.Typ == ItemType::kDiv || op.Typ == ItemType::kMod) {
    const bool zero = (IsKind(rhs, NodeType::kIntLiteral) && rhs->AsIntegerLiteral().Val == 0) ||
                      (IsKind(rhs, NodeType::kFloatLiteral) && rhs->AsFloatLiteral().Val == 0);
    if (zero) {
      AddErrHere("division or modulo by zero");
      return nullptr;
    }
  }
  return Make(ArithmeticExpr{std::string(OpText(op.Typ)), lhs, rhs, At(op.Pos)},
              std::max(Height(lhs), Height(rhs)) + 1);
}

Node* Parser::NewConditionalExpr(Node* lhs, Node* rhs, const Item& op) {
  return Make(ConditionalExpr{std::string(OpText(op.Typ)), lhs, rhs, At(op.Pos)},
              std::max(Height(lhs), Height(rhs)) + 1);
}

Node* Parser::NewInExpr(Node* lhs, Node* rhs, const Item& op) {
  return Make(InExpr{"in", lhs, rhs, At(op.Pos)}, std::max(Height(lhs), Height(rhs)) + 1);
}

Node* Parser::NewAssignmentStmt(NodeList* lhs, NodeList* rhs, const Item& op) {
  // Measured first, because the moves in the next statement empty both lists.
  const uint32_t nest = std::max(Height(*lhs), Height(*rhs)) + 1;
  return Make(
      AssignmentExpr{std::move(*lhs), std::move(*rhs), std::string(OpText(op.Typ)), At(op.Pos)},
      nest);
}

Node* Parser::NewAssignmentStmt(Node* lhs, Node* rhs, const Item& op) {
  return NewAssignmentStmt(NewNodes(lhs), NewNodes(rhs), op);
}

Node* Parser::NewAttrExpr(Node* obj, Node* attr) {
  // No token is passed in, so the position is that of the last item read.
  return Make(AttrExpr{obj, attr, At(last_item_.Pos)}, std::max(Height(obj), Height(attr)) + 1);
}

// A chain such as a[1][2] becomes a single IndexExpr: the first index creates the node and later
// ones are appended to it. The vectors for indexes, left brackets and right brackets grow
// together, so entry i of each belongs to the same index.
Node* Parser::NewIndexExpr(Node* obj, const Item& open, Node* index, const Item& close) {
  if (index == nullptr) {
    AddErrHere("invalid array index is emepty");
    return nullptr;
  }
  const uint32_t nest = std::max(Height(obj), index->nest) + 1;
  if (obj == nullptr || obj->Type() == NodeType::kIdentifier) {
    return Make(IndexExpr{obj, {index}, {At(open.Pos)}, {At(close.Pos)}}, nest);
  }
  if (obj->Type() != NodeType::kIndexExpr) {
    AddErrHere(absl::StrCat("invalid indexExpr object type ", KindName(obj->Type())));
    return nullptr;
  }
  if (TooDeep(index->nest + 1)) return nullptr;
  auto& rec = obj->AsIndexExpr();
  rec.Index.push_back(index);
  rec.LBracket.push_back(At(open.Pos));
  rec.RBracket.push_back(At(close.Pos));
  // Further indexes sit side by side and do not stack up: a[1] has height 2, and so has
  // a[1][2][3].
  obj->nest = std::max(obj->nest, index->nest + 1);
  return obj;
}

// The callee must be a plain identifier. Its name and position are copied into the call and its
// node is not linked, so the height comes from the arguments alone: f() has height 1. A null args
// means none were given.
Node* Parser::NewCallExpr(Node* name, NodeList* args, const Item& open, const Item& close) {
  if (name == nullptr) return nullptr;
  if (name->Type() != NodeType::kIdentifier) {
    AddErrHere(absl::StrCat("invalid fn name object type ", KindName(name->Type())));
    return nullptr;
  }
  CallExpr call;
  call.NamePos = name->AsIdentifier().Start;
  call.LParen = At(open.Pos);
  call.RParen = At(close.Pos);
  call.Name = name->AsIdentifier().Name;
  if (args != nullptr) call.Param = *args;
  const uint32_t nest = Height(call.Param) + 1;
  return Make(std::move(call), nest);
}

Node* Parser::NewSliceExpr(Node* obj, Node* start, Node* end, Node* step, bool colon2,
                           const Item& open, const Item& close) {
  if (obj == nullptr) {
    AddErrHere("invalid slice expression: object is nil");
    return nullptr;
  }
  // A missing bound is null and passes. Only literals of these types can be refused now, as the
  // type of a variable is not known until the script runs.
  const auto bad_bound = [](const Node* n) {
    return IsKind(n, NodeType::kStringLiteral) || IsKind(n, NodeType::kFloatLiteral) ||
           IsKind(n, NodeType::kListLiteral);
  };
  const std::pair<const Node*, std::string_view> bounds[] = {
      {start, "start"}, {end, "end"}, {step, "step"}};
  // The bounds are checked from start to step, so the first unfit one is named and the others are
  // not reported.
  for (const auto& [bound, what] : bounds) {
    if (bad_bound(bound)) {
      AddErrHere(
          absl::StrCat("invalid slice ", base::ToAbsl(what), " type ", KindName(bound->Type())));
      return nullptr;
    }
  }
  const uint32_t nest = std::max({Height(obj), Height(start), Height(end), Height(step)}) + 1;
  return Make(SliceExpr{obj, start, end, step, colon2, At(open.Pos), At(close.Pos)}, nest);
}

// Takes the statements out of the list. The block waits in blocks_ until an if or for node moves
// it on, so it can be used once.
BlockStmt* Parser::NewBlockStmt(const Item& open, Stmts* stmts, const Item& close) {
  BlockStmt& b = blocks_.emplace_back();
  b.LBracePos = At(open.Pos);
  b.RBracePos = At(close.Pos);
  if (stmts != nullptr) b.Stmts = std::move(*stmts);
  return &b;
}

IfStmtElem* Parser::NewIfElem(const Item& keyword, Node* cond, BlockStmt* block) {
  // The block is dropped along with a failed condition, and AppendIf then skips the null element.
  if (cond == nullptr) {
    AddErrHere("invalid if/elif condition");
    return nullptr;
  }
  return &if_elems_.emplace_back(IfStmtElem{cond, std::move(*block), At(keyword.Pos)});
}

Node* Parser::NewIfElifStmt(IfList* list) {
  if (list->empty()) {
    AddErrHere("invalid ifelse stmt is empty");
    return nullptr;
  }
  // A block adds no level of its own: its statements count like the condition. The heights are
  // read before the list is moved into the node.
  uint32_t nest = 0;
  for (const IfStmtElem& e : *list) {
    nest = std::max({nest, Height(e.Condition), Height(e.Block.Stmts)});
  }
  return Make(IfelseStmt{std::move(*list), nullptr, {}}, nest + 1);
}

Node* Parser::NewIfElifelseStmt(IfList* list, const Item& else_kw, BlockStmt* block) {
  Node* n = NewIfElifStmt(list);
  if (n == nullptr) return nullptr;
  // The node's height already includes its own level, so the else statements get one added before
  // comparing: an if of height 4 with else statements of height 5 rises to 6.
  const uint32_t nest = std::max(n->nest, Height(block->Stmts) + 1);
  if (TooDeep(nest)) return nullptr;
  n->nest = nest;
  auto& rec = n->AsIfelseStmt();
  rec.Else = std::make_unique<BlockStmt>(std::move(*block));
  rec.ElsePos = At(else_kw.Pos);
  return n;
}

Node* Parser::NewForStmt(Node* init, Node* cond, Node* step, BlockStmt* block, const Item& for_kw) {
  // Missing header parts count as 0, so a loop without them and with an empty block has height 1.
  // The block must be measured before it is moved.
  const uint32_t nest =
      std::max({Height(init), Height(cond), Height(step), Height(block->Stmts)}) + 1;
  return Make(ForStmt{init, cond, step, std::move(*block), At(for_kw.Pos)}, nest);
}

// The header arrives as a finished in expression and is taken apart: the loop links its two sides
// directly and keeps the operator's position. The left side must be an identifier, and number,
// bool and nil literals are refused as the right side because they cannot be iterated.
Node* Parser::NewForInStmt(Node* in, BlockStmt* block, const Item& for_kw) {
  if (in == nullptr) return nullptr;
  if (in->Type() != NodeType::kInExpr) {
    AddErrHere(absl::StrCat(KindName(in->Type()), " object is not identifier"));
    return nullptr;
  }
  const InExpr& rec = in->AsInExpr();
  // A null left side comes from a builder that failed earlier, so no further error is added.
  if (rec.LHS == nullptr) return nullptr;
  if (rec.LHS->Type() != NodeType::kIdentifier) {
    AddErrHere(absl::StrCat(KindName(rec.LHS->Type()), " object is not identifier"));
    return nullptr;
  }
  for (NodeType t : {NodeType::kIntLiteral, NodeType::kFloatLiteral, NodeType::kBoolLiteral,
                     NodeType::kNilLiteral}) {
    if (IsKind(rec.RHS, t)) {
      AddErrHere(absl::StrCat(KindName(t), " object is not iterable"));
      return nullptr;
    }
  }
  // The loop replaces the in expression as parent of the two sides, so that node's height is used
  // as it is, while the block's statements get one added.
  const uint32_t nest = std::max(in->nest, Height(block->Stmts) + 1);
  return Make(ForInStmt{rec.LHS, rec.RHS, std::move(*block), At(for_kw.Pos), rec.OpPos}, nest);
}

}  // namespace qv::script
