/* The script grammar: LALR(1), conflict-free with the precedence levels
   below. Default reductions are kept, so builder errors and attribute starts
   are placed at the item a yacc-style automaton holds when it reduces. */

%require "3.8"
%define api.pure full
%define api.prefix {qvscript_}
%define api.token.prefix {TOK_}
%define api.value.type {qv::script::SemVal}
%param {qv::script::Parser* p}
%expect 0

%code requires {
#include "script/parser_internal.h"
}

%code {
namespace {

// The item numbers start far above the automaton's own codes, whose
// translation table would otherwise hold an entry for every number below
// them: the terminals are declared at the item numbers less this offset.
constexpr int kItemCodeOffset = 57088;
static_assert(static_cast<int>(qv::script::ItemType::kSemicolon) - kItemCodeOffset ==
              qvscript_tokentype::TOK_SEMICOLON);
static_assert(static_cast<int>(qv::script::ItemType::kUminus) - kItemCodeOffset ==
              qvscript_tokentype::TOK_UMINUS);

int qvscript_lex(qv::script::SemVal* lval, qv::script::Parser* p) {
  const int item = p->Lex(lval);
  return item == 0 ? 0 : item - kItemCodeOffset;
}

// The automaton's own messages are never shown: a syntax error is recorded by
// the error rule, and a full stack is reported after the run.
void qvscript_error(qv::script::Parser*, const char*) {}

using qv::script::Item;
using qv::script::ItemType;

#define QV_SCRIPT_CHECK_TOKEN(name, number, text) \
  static_assert(static_cast<int>(ItemType::name) == number);
QV_SCRIPT_ITEM_TYPES(QV_SCRIPT_CHECK_TOKEN)
#undef QV_SCRIPT_CHECK_TOKEN

}  // namespace

// Room for kMaxNesting levels of the most stack-hungry construct.
#define YYMAXDEPTH 20000
}

%token <item> SEMICOLON 258 COMMA 259 COMMENT 260 DOT 261 EOF 262 ERROR 263
%token <item> ID 264 NUMBER 265 LEFT_PAREN 266 LEFT_BRACKET 267 LEFT_BRACE 268
%token <item> RIGHT_BRACE 269 RIGHT_PAREN 270 RIGHT_BRACKET 271 SPACE 272
%token <item> STRING 273 QUOTED_STRING 274 MULTILINE_STRING 275 FOR 276 IN 277
%token <item> WHILE 278 BREAK 279 CONTINUE 280 RETURN 281 EOL 282 COLON 283
%token <item> STR 284 INT 285 FLOAT 286 BOOL 287 LIST 288 MAP 289
%token <item> operatorsStart 290 ADD 291 DIV 292 GTE 293 GT 294 NOT 295
%token <item> LT 296 LTE 297 MOD 298 MUL 299 NEQ 300 EQ 301 EQEQ 302 SUB 303
%token <item> ADD_EQ 304 SUB_EQ 305 DIV_EQ 306 MUL_EQ 307 MOD_EQ 308
%token <item> operatorsEnd 309 keywordsStart 310 TRUE 311 FALSE 312 IDENTIFIER 313
%token <item> AND 314 OR 315 NIL 316 NULL 317 IF 318 ELIF 319 ELSE 320
%token <item> keywordsEnd 321 startSymbolsStart 322 START_STMTS 323
%token <item> startSymbolsEnd 324 UMINUS 325

%type <aststmts> stmts terminated_stmts
%type <node> stmt expr_stmt assignment_stmt break_stmt continue_stmt for_in_stmt for_stmt
%type <node> for_part ifelse_stmt
%type <nodes> expr_list call_args
%type <ifitem> if_elem elif_elem
%type <iflist> if_elif_list
%type <astblock> block empty_block
%type <node> expr ident basic_literal call_expr named_arg unary_expr binary_expr
%type <node> conditional_expr arithmetic_expr in_expr paren_expr index_expr attr_expr
%type <node> slice_base slice_expr list_literal list_elems map_literal map_elems

%left OR
%left AND
%left IN
%left GTE GT NEQ EQEQ LT LTE
%left ADD SUB
%left MUL DIV MOD
%precedence UMINUS

%start start

%%

start
  : START_STMTS stmts                 { p->SetResult($2); }
  | START_STMTS eols                  { p->SetResult(nullptr); }
  | START_STMTS eols stmts            { p->SetResult($3); }
  | start EOF
  | error                             { p->Unexpected(); }
  ;

stmts
  : terminated_stmts stmt             { $$ = p->AppendStmt($1, $2); }
  | terminated_stmts                  { $$ = $1; }
  | stmt                              { $$ = p->NewStmts($1); }
  ;

terminated_stmts
  : stmt sep                          { $$ = p->NewStmts($1); }
  | leading_sep                       { $$ = p->NewStmts(nullptr); }
  | terminated_stmts stmt sep         { $$ = p->AppendStmt($1, $2); }
  ;

sep : SEMICOLON | EOL | sep SEMICOLON | sep EOL ;

leading_sep : SEMICOLON | leading_sep EOL | leading_sep SEMICOLON ;

eols : EOL | eols EOL ;

opt_eols : eols | %empty ;

stmt
  : ifelse_stmt                       { $$ = $1; }
  | for_in_stmt                       { $$ = $1; }
  | for_stmt                          { $$ = $1; }
  | continue_stmt                     { $$ = $1; }
  | break_stmt                        { $$ = $1; }
  | expr_stmt                         { $$ = $1; }
  | assignment_stmt                   { $$ = $1; }
  ;

expr_stmt : expr                      { $$ = $1; } ;

expr_list
  : expr                              { $$ = p->NewNodes($1); }
  | expr_list COMMA opt_eols expr     { $$ = p->AppendNode($1, $4); }
  ;

assignment_stmt
  : expr_list EQ opt_eols expr_list   { $$ = p->NewAssignmentStmt($1, $4, $2); }
  | expr ADD_EQ opt_eols expr         { $$ = p->NewAssignmentStmt($1, $4, $2); }
  | expr SUB_EQ opt_eols expr         { $$ = p->NewAssignmentStmt($1, $4, $2); }
  | expr MUL_EQ opt_eols expr         { $$ = p->NewAssignmentStmt($1, $4, $2); }
  | expr DIV_EQ opt_eols expr         { $$ = p->NewAssignmentStmt($1, $4, $2); }
  | expr MOD_EQ opt_eols expr         { $$ = p->NewAssignmentStmt($1, $4, $2); }
  ;

break_stmt : BREAK                    { $$ = p->NewBreakStmt($1); } ;

continue_stmt : CONTINUE              { $$ = p->NewContinueStmt($1); } ;

for_in_stmt : FOR in_expr block       { $$ = p->NewForInStmt($2, $3, $1); } ;

for_stmt
  : FOR for_part SEMICOLON expr SEMICOLON for_part block
                                      { $$ = p->NewForStmt($2, $4, $6, $7, $1); }
  | FOR for_part SEMICOLON expr SEMICOLON block
                                      { $$ = p->NewForStmt($2, $4, nullptr, $6, $1); }
  | FOR for_part SEMICOLON SEMICOLON for_part block
                                      { $$ = p->NewForStmt($2, nullptr, $5, $6, $1); }
  | FOR for_part SEMICOLON SEMICOLON block
                                      { $$ = p->NewForStmt($2, nullptr, nullptr, $5, $1); }
  | FOR SEMICOLON expr SEMICOLON for_part block
                                      { $$ = p->NewForStmt(nullptr, $3, $5, $6, $1); }
  | FOR SEMICOLON expr SEMICOLON block
                                      { $$ = p->NewForStmt(nullptr, $3, nullptr, $5, $1); }
  | FOR SEMICOLON SEMICOLON for_part block
                                      { $$ = p->NewForStmt(nullptr, nullptr, $4, $5, $1); }
  | FOR SEMICOLON SEMICOLON block
                                      { $$ = p->NewForStmt(nullptr, nullptr, nullptr, $4, $1); }
  ;

for_part
  : expr                              { $$ = $1; }
  | assignment_stmt                   { $$ = $1; }
  ;

ifelse_stmt
  : if_elif_list                      { $$ = p->NewIfElifStmt($1); }
  | if_elif_list ELSE block           { $$ = p->NewIfElifelseStmt($1, $2, $3); }
  ;

if_elem : IF expr block               { $$ = p->NewIfElem($1, $2, $3); } ;

if_elif_list
  : if_elem                           { $$ = p->NewIfList($1); }
  | if_elif_list elif_elem            { $$ = p->AppendIf($1, $2); }
  ;

elif_elem : ELIF expr block           { $$ = p->NewIfElem($1, $2, $3); } ;

block
  : empty_block                       { $$ = $1; }
  | LEFT_BRACE opt_eols stmts RIGHT_BRACE
                                      { $$ = p->NewBlockStmt($1, $3, $4); }
  ;

empty_block
  : LEFT_BRACE opt_eols RIGHT_BRACE   { $$ = p->NewBlockStmt($1, nullptr, $3); }
  ;

expr
  : basic_literal                     { $$ = $1; }
  | list_literal                      { $$ = $1; }
  | map_literal                       { $$ = $1; }
  | paren_expr                        { $$ = $1; }
  | call_expr                         { $$ = $1; }
  | unary_expr                        { $$ = $1; }
  | binary_expr                       { $$ = $1; }
  | attr_expr                         { $$ = $1; }
  | slice_expr                        { $$ = $1; }
  | index_expr                        { $$ = $1; }
  | in_expr                           { $$ = $1; }
  | ident                             { $$ = $1; }
  ;

ident
  : ID                                { $$ = p->NewIdentifierLiteral($1, std::string($1.Val)); }
  | QUOTED_STRING                     { $$ = p->NewIdentifierLiteral($1, p->UnquoteString($1)); }
  ;

basic_literal
  : NUMBER                            { $$ = p->NewNumberLiteral($1); }
  | TRUE                              { $$ = p->NewBoolLiteral($1, true); }
  | FALSE                             { $$ = p->NewBoolLiteral($1, false); }
  | STRING                            { $$ = p->NewStringLiteral($1, p->UnquoteString($1)); }
  | MULTILINE_STRING                  { $$ = p->NewStringLiteral($1, p->UnquoteMultilineString($1)); }
  | NIL                               { $$ = p->NewNilLiteral($1); }
  | NULL                              { $$ = p->NewNilLiteral($1); }
  ;

call_expr
  : ident LEFT_PAREN opt_eols call_args opt_eols RIGHT_PAREN
                                      { $$ = p->NewCallExpr($1, $4, $2, $6); }
  | ident LEFT_PAREN opt_eols call_args COMMA opt_eols RIGHT_PAREN
                                      { $$ = p->NewCallExpr($1, $4, $2, $7); }
  | ident LEFT_PAREN opt_eols RIGHT_PAREN
                                      { $$ = p->NewCallExpr($1, nullptr, $2, $4); }
  ;

call_args
  : expr                              { $$ = p->NewNodes($1); }
  | named_arg                         { $$ = p->NewNodes($1); }
  | call_args COMMA opt_eols expr     { $$ = p->AppendNode($1, $4); }
  | call_args COMMA opt_eols named_arg
                                      { $$ = p->AppendNode($1, $4); }
  ;

named_arg : ident EQ opt_eols expr    { $$ = p->NewAssignmentStmt($1, $4, $2); } ;

unary_expr
  : ADD expr %prec UMINUS             { $$ = p->NewUnaryExpr($1, $2); }
  | SUB expr %prec UMINUS             { $$ = p->NewUnaryExpr($1, $2); }
  | NOT expr %prec UMINUS             { $$ = p->NewUnaryExpr($1, $2); }
  ;

binary_expr
  : conditional_expr                  { $$ = $1; }
  | arithmetic_expr                   { $$ = $1; }
  ;

conditional_expr
  : expr GTE opt_eols expr            { $$ = p->NewConditionalExpr($1, $4, $2); }
  | expr GT opt_eols expr             { $$ = p->NewConditionalExpr($1, $4, $2); }
  | expr OR opt_eols expr             { $$ = p->NewConditionalExpr($1, $4, $2); }
  | expr AND opt_eols expr            { $$ = p->NewConditionalExpr($1, $4, $2); }
  | expr LT opt_eols expr             { $$ = p->NewConditionalExpr($1, $4, $2); }
  | expr LTE opt_eols expr            { $$ = p->NewConditionalExpr($1, $4, $2); }
  | expr NEQ opt_eols expr            { $$ = p->NewConditionalExpr($1, $4, $2); }
  | expr EQEQ opt_eols expr           { $$ = p->NewConditionalExpr($1, $4, $2); }
  ;

arithmetic_expr
  : expr ADD opt_eols expr            { $$ = p->NewArithmeticExpr($1, $4, $2); }
  | expr SUB opt_eols expr            { $$ = p->NewArithmeticExpr($1, $4, $2); }
  | expr MUL opt_eols expr            { $$ = p->NewArithmeticExpr($1, $4, $2); }
  | expr DIV opt_eols expr            { $$ = p->NewArithmeticExpr($1, $4, $2); }
  | expr MOD opt_eols expr            { $$ = p->NewArithmeticExpr($1, $4, $2); }
  ;

in_expr : expr IN opt_eols expr       { $$ = p->NewInExpr($1, $4, $2); } ;

paren_expr
  : LEFT_PAREN opt_eols expr opt_eols RIGHT_PAREN
                                      { $$ = p->NewParenExpr($1, $3, $5); }
  ;

index_expr
  : ident LEFT_BRACKET opt_eols expr opt_eols RIGHT_BRACKET
                                      { $$ = p->NewIndexExpr($1, $2, $4, $6); }
  | DOT LEFT_BRACKET opt_eols expr opt_eols RIGHT_BRACKET
                                      { $$ = p->NewIndexExpr(nullptr, $2, $4, $6); }
  | index_expr LEFT_BRACKET opt_eols expr opt_eols RIGHT_BRACKET
                                      { $$ = p->NewIndexExpr($1, $2, $4, $6); }
  ;

attr_expr
  : ident DOT index_expr              { $$ = p->NewAttrExpr($1, $3); }
  | ident DOT ident                   { $$ = p->NewAttrExpr($1, $3); }
  | index_expr DOT index_expr         { $$ = p->NewAttrExpr($1, $3); }
  | index_expr DOT ident              { $$ = p->NewAttrExpr($1, $3); }
  | attr_expr DOT index_expr          { $$ = p->NewAttrExpr($1, $3); }
  | attr_expr DOT ident               { $$ = p->NewAttrExpr($1, $3); }
  ;

slice_base
  : basic_literal                     { $$ = $1; }
  | list_literal                      { $$ = $1; }
  | slice_expr                        { $$ = $1; }
  | call_expr                         { $$ = $1; }
  ;

slice_expr
  : ident LEFT_BRACKET opt_eols expr COLON opt_eols expr RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, $4, $7, nullptr, false, $2, $8); }
  | ident LEFT_BRACKET opt_eols expr COLON opt_eols RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, $4, nullptr, nullptr, false, $2, $7); }
  | ident LEFT_BRACKET opt_eols COLON opt_eols expr RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, nullptr, $6, nullptr, false, $2, $7); }
  | ident LEFT_BRACKET opt_eols COLON opt_eols RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, nullptr, nullptr, nullptr, false, $2, $6); }
  | ident LEFT_BRACKET opt_eols expr COLON opt_eols expr COLON opt_eols expr RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, $4, $7, $10, true, $2, $11); }
  | ident LEFT_BRACKET opt_eols expr COLON opt_eols expr COLON opt_eols RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, $4, $7, nullptr, true, $2, $10); }
  | ident LEFT_BRACKET opt_eols expr COLON opt_eols COLON opt_eols expr RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, $4, nullptr, $9, true, $2, $10); }
  | ident LEFT_BRACKET opt_eols expr COLON opt_eols COLON opt_eols RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, $4, nullptr, nullptr, true, $2, $9); }
  | ident LEFT_BRACKET opt_eols COLON opt_eols expr COLON opt_eols expr RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, nullptr, $6, $9, true, $2, $10); }
  | ident LEFT_BRACKET opt_eols COLON opt_eols expr COLON opt_eols RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, nullptr, $6, nullptr, true, $2, $9); }
  | ident LEFT_BRACKET opt_eols COLON opt_eols COLON opt_eols expr RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, nullptr, nullptr, $8, true, $2, $9); }
  | ident LEFT_BRACKET opt_eols COLON opt_eols COLON opt_eols RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, nullptr, nullptr, nullptr, true, $2, $8); }
  | slice_base LEFT_BRACKET opt_eols expr COLON opt_eols expr RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, $4, $7, nullptr, false, $2, $8); }
  | slice_base LEFT_BRACKET opt_eols expr COLON opt_eols RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, $4, nullptr, nullptr, false, $2, $7); }
  | slice_base LEFT_BRACKET opt_eols COLON opt_eols expr RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, nullptr, $6, nullptr, false, $2, $7); }
  | slice_base LEFT_BRACKET opt_eols COLON opt_eols RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, nullptr, nullptr, nullptr, false, $2, $6); }
  | slice_base LEFT_BRACKET opt_eols expr COLON opt_eols expr COLON opt_eols expr RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, $4, $7, $10, true, $2, $11); }
  | slice_base LEFT_BRACKET opt_eols expr COLON opt_eols expr COLON opt_eols RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, $4, $7, nullptr, true, $2, $10); }
  | slice_base LEFT_BRACKET opt_eols expr COLON opt_eols COLON opt_eols expr RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, $4, nullptr, $9, true, $2, $10); }
  | slice_base LEFT_BRACKET opt_eols expr COLON opt_eols COLON opt_eols RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, $4, nullptr, nullptr, true, $2, $9); }
  | slice_base LEFT_BRACKET opt_eols COLON opt_eols expr COLON opt_eols expr RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, nullptr, $6, $9, true, $2, $10); }
  | slice_base LEFT_BRACKET opt_eols COLON opt_eols expr COLON opt_eols RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, nullptr, $6, nullptr, true, $2, $9); }
  | slice_base LEFT_BRACKET opt_eols COLON opt_eols COLON opt_eols expr RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, nullptr, nullptr, $8, true, $2, $9); }
  | slice_base LEFT_BRACKET opt_eols COLON opt_eols COLON opt_eols RIGHT_BRACKET
      { $$ = p->NewSliceExpr($1, nullptr, nullptr, nullptr, true, $2, $8); }
  ;

list_literal
  : list_elems RIGHT_BRACKET          { $$ = p->NewListLiteralEnd($1, $2); }
  | list_elems COMMA opt_eols RIGHT_BRACKET
                                      { $$ = p->NewListLiteralEnd($1, $4); }
  | LEFT_BRACKET opt_eols RIGHT_BRACKET
                                      { $$ = p->NewListLiteralEnd(p->NewListLiteralStart($1), $3); }
  ;

list_elems
  : LEFT_BRACKET opt_eols expr        { $$ = p->NewListLiteralAppendExpr(p->NewListLiteralStart($1), $3); }
  | list_elems COMMA opt_eols expr    { $$ = p->NewListLiteralAppendExpr($1, $4); }
  | list_elems EOL                    { $$ = $1; }
  ;

map_literal
  : map_elems opt_eols RIGHT_BRACE    { $$ = p->NewMapLiteralEnd($1, $3); }
  | map_elems COMMA opt_eols RIGHT_BRACE
                                      { $$ = p->NewMapLiteralEnd($1, $4); }
  | empty_block                       { $$ = p->NewEmptyMap($1); }
  ;

map_elems
  : LEFT_BRACE opt_eols expr COLON opt_eols expr
      { $$ = p->NewMapLiteralAppendExpr(p->NewMapLiteralStart($1), $3, $6); }
  | map_elems COMMA opt_eols expr COLON opt_eols expr
      { $$ = p->NewMapLiteralAppendExpr($1, $4, $7); }
  ;

%%
