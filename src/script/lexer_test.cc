/*
 * Runs the lexer over short texts and compares the item stream with a one-line transcript, so a
 * case is a pair of strings and a failure shows the whole stream. Lex feeds a fresh Lexer until
 * the end or an error, KindName supplies the short kind names, and two tables hold good and bad
 * inputs. Since Lex stops at an error, a separate test drives the lexer past one by hand. The last
 * test leaves the lexer out and checks the text forms of item kinds and of items built by hand.
 */
#include "script/lexer.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "gtest/gtest.h"

namespace qv::script {
namespace {

// Expands the item list macro into one case per listed kind, so a kind added to that list gets its
// name here without an edit. The spelled-out enumerator loses its first letter: kEof gives Eof.
std::string KindName(ItemType t) {
  switch (t) {
#define QV_SCRIPT_ITEM_CASE(name, number, text) \
  case ItemType::name:                          \
    return std::string(#name).substr(1);
    QV_SCRIPT_ITEM_TYPES(QV_SCRIPT_ITEM_CASE)
#undef QV_SCRIPT_ITEM_CASE
    default:
      // A kind outside the list shows up as a question mark in the transcript, where the
      // comparison then fails visibly.
      return "?";
  }
}

// Every item up to the end or the first error, as Kind@offset`text`.
std::string Lex(std::string_view text) {
  // A new lexer per text keeps bracket depths and a past error from leaking into the next case.
  Lexer lex;
  lex.Reset(text);
  std::vector<std::string> out;
  for (;;) {
    Item it;
    lex.NextItem(&it);
    // The text is copied into the transcript at once, because the text of an error item lives in
    // the lexer and not in the input.
    out.push_back(absl::StrCat(KindName(it.Typ), "@", it.Pos, "`", std::string(it.Val), "`"));
    // Stopping at an error as well keeps the Eof that would follow it out of the expected strings.
    if (it.Typ == ItemType::kEof || it.Typ == ItemType::kError) break;
  }
  return absl::StrJoin(out, " ");
}

struct Case {
  std::string text;
  std::string want;
};

// Offsets count bytes: héllo starts at 8 and takes 6 bytes because é has two, so after a space 名字
// stands at 15. Keywords match in any letter case, even when the Kelvin sign U+212A is the k of
// break, and the item keeps the spelling of the input.
TEST(LexerTest, Items) {
  // Some rows fix where an item ends. A second point closes a number, so 1.2.3 gives 1.2, a Dot
  // and 3, and .5 begins with a Dot. 0x and 1e come out as numbers here, since judging their value
  // is left to ParseNumberLiteral. A carriage return yields no item and is not part of a comment,
  // but it still counts in the offsets: in the row with a, CR, LF and b, the Eol is at 2.
  const std::vector<Case> cases = {
      {"", "Eof@0``"},
      {"if IF If elif else", "If@0`if` If@3`IF` If@6`If` Elif@9`elif` Else@14`else` Eof@18``"},
      {"TRUE false nil NULL", "True@0`TRUE` False@5`false` Nil@11`nil` Null@15`NULL` Eof@19``"},
      {"Inf NAN nan", "Number@0`Inf` Number@4`NAN` Number@8`nan` Eof@11``"},
      {"for in while break continue return",
       "For@0`for` In@4`in` While@7`while` Break@13`break` Continue@19`continue` "
       "Return@28`return` Eof@34``"},
      {"str int float bool list map identifier",
       "Str@0`str` Int@4`int` Float@8`float` Bool@14`bool` List@19`list` Map@24`map` "
       "Identifier@28`identifier` Eof@38``"},
      {"a _b c1 héllo 名字 x\xffy",
       "Id@0`a` Id@2`_b` Id@5`c1` Id@8`héllo` Id@15`名字` Id@22`x\xffy` Eof@25``"},
      {"brea\u212A", "Break@0`brea\u212A` Eof@7``"},
      {"+ - * / % += -= *= /= %=",
       "Add@0`+` Sub@2`-` Mul@4`*` Div@6`/` Mod@8`%` AddEq@10`+=` SubEq@13`-=` MulEq@16`*=` "
       "DivEq@19`/=` ModEq@22`%=` Eof@24``"},
      {"< <= > >= = == ! != && ||",
       "Lt@0`<` Lte@2`<=` Gt@5`>` Gte@7`>=` Eq@10`=` Eqeq@12`==` Not@15`!` Neq@17`!=` "
       "And@20`&&` Or@23`||` Eof@25``"},
      {", . : ; ( ) [ ] { }",
       "Comma@0`,` Dot@2`.` Colon@4`:` Semicolon@6`;` LeftParen@8`(` RightParen@10`)` "
       "LeftBracket@12`[` RightBracket@14`]` LeftBrace@16`{` RightBrace@18`}` Eof@19``"},
      {"0x1F 1.5e-3 1. 0x 1e 10",
       "Number@0`0x1F` Number@5`1.5e-3` Number@12`1.` Number@15`0x` "
       "Number@18`1e` Number@21`10` Eof@23``"},
      {"1.2.3", "Number@0`1.2` Dot@3`.` Number@4`3` Eof@5``"},
      {".5", "Dot@0`.` Number@1`5` Eof@2``"},
      {"5é", "Number@0`5` Id@1`é` Eof@3``"},
      {"a\r\nb", "Id@0`a` Eol@2`\n` Id@3`b` Eof@4``"},
      {"# note\r\n", "Comment@0`# note` Eol@7`\n` Eof@8``"},
      {"#x", "Comment@0`#x` Eof@2``"},
      {"\"\" x", "String@0`\"\"` Id@3`x` Eof@4``"},
      {"'a\"b' \"c'd\"", "String@0`'a\"b'` String@6`\"c'd\"` Eof@11``"},
      {"\"a\\n\\\"\\x41\\101\\u00e9\\U0001F600\"",
       "String@0`\"a\\n\\\"\\x41\\101\\u00e9\\U0001F600\"` Eof@31``"},
      {"\"\"\"\"\"\"", "MultilineString@0`\"\"\"\"\"\"` Eof@6``"},
      {"'''a\n\"b\" '''", "MultilineString@0`'''a\n\"b\" '''` Eof@12``"},
      {"'''a\"b\"''", "MultilineString@0`'''a\"b\"''` Eof@9``"},
      {"'''x\"\"\"", "MultilineString@0`'''x\"\"\"` Eof@7``"},
      {"`a b\nc`", "QuotedString@0``a b\nc`` Eof@7``"},
      {"`a` \"\\`\"", "QuotedString@0``a`` String@4`\"\\`\"` Eof@8``"},
  };
  // The input is added to the message to identify the row, and EXPECT_EQ goes on after a failure,
  // so one bad row does not hide the others.
  for (const Case& c : cases) EXPECT_EQ(Lex(c.text), c.want) << "text: " << c.text;
}

// Messages are compared in full, so rewording one in the lexer means changing its row. Errors
// within strings are placed at the opening quote: in the row that starts with x, the offset is 2
// although the backslash is at 3. The last rows probe the limits of escapes: octal 400 is 256, one
// more than a byte holds, D800 is a surrogate, and 110000 is one past the last code point, 10FFFF.
TEST(LexerTest, Errors) {
  const std::vector<Case> cases = {
      {"a & b", "Id@0`a` Error@2`unexpected character `'&'' after `!'`"},
      {"|x", "Error@0`unexpected character `'|'' after `!'`"},
      {")", "Error@1`unexpected right parenthesis ')'`"},
      {"(}", "LeftParen@0`(` Error@2`unexpected right parenthesis '}'`"},
      {"(", "LeftParen@0`(` Error@1`unclosed left parenthesis`"},
      {"]", "RightBracket@0`]` Error@1`unclosed left bracket`"},
      {"{", "LeftBrace@0`{` Error@1`unclosed left brace`"},
      {"@", "Error@0`unexpected character: '@'`"},
      {"\\", "Error@0`unexpected character: '\\\\'`"},
      {"\x01", "Error@0`unexpected character: '\\x01'`"},
      {"12abc", "Error@0`bad duration: \"12\"`"},
      {"1_0", "Error@0`bad duration: \"1\"`"},
      {"`ab", "Error@0`unterminated raw string`"},
      {"`a\xff`", "Error@0`invalid UTF-8 rune`"},
      {"\"a\xff\"", "Error@0`invalid UTF-8 rune`"},
      {"'''a\xff'''", "Error@0`invalid UTF-8 rune`"},
      {"\"ab\ncd\"", "Error@0`unterminated quoted string within lexString`"},
      {"\"ab", "Error@0`unterminated quoted string within lexString`"},
      {"'''ab''", "Error@0`unterminated quoted string within lexMultilineString`"},
      {"x \"\\", "Id@0`x` Error@2`escape squence not terminated`"},
      {"\"\\x4", "Error@0`escape sequence not terminated`"},
      {"\"\\x4\"", "Error@0`illegal character U+0022 '\"' in escape sequence`"},
      {"\"\\q\"", "Error@0`unknown escape sequence U+0071 'q'`"},
      {"\"\\'\"", "Error@0`unknown escape sequence U+0027 '''`"},
      {"\"\\400\"", "Error@0`escape sequence is an invalid Unicode code point`"},
      {"\"\\uD800\"", "Error@0`escape sequence is an invalid Unicode code point`"},
      {"\"\\U00110000\"", "Error@0`escape sequence is an invalid Unicode code point`"},
  };
  for (const Case& c : cases) EXPECT_EQ(Lex(c.text), c.want) << "text: " << c.text;
}

// The text still holds an identifier behind the bad character, so an Eof from the second call
// proves that the scan was ended and not resumed.
TEST(LexerTest, AfterAnErrorOnlyEof) {
  Lexer lex;
  lex.Reset("@ a");
  Item it;
  lex.NextItem(&it);
  EXPECT_EQ(it.Typ, ItemType::kError);
  lex.NextItem(&it);
  EXPECT_EQ(it.Typ, ItemType::kEof);
}

TEST(ItemTest, TextForms) {
  EXPECT_EQ(String(ItemType::kSemicolon), ";");
  EXPECT_EQ(String(ItemType::kFor), "for");
  EXPECT_EQ(String(ItemType::kAnd), "&&");
  EXPECT_EQ(String(ItemType::kSpace), "<space>");
  // A kind without a text of its own prints its number, so this row also pins the numeric value of
  // kNumber.
  EXPECT_EQ(String(ItemType::kNumber), "<Item 57353>");
  EXPECT_EQ(String(static_cast<ItemType>(5)), "<Item 5>");
  EXPECT_EQ(Desc(ItemType::kEol), "end of line");
  // Desc puts quotes round the String form here, while kEol above has a phrase of its own.
  EXPECT_EQ(Desc(ItemType::kQuotedString), "\"<Item 57362>\"");
  EXPECT_EQ(Desc(ItemType::kLeftParen), "\"(\"");
  EXPECT_EQ(OpText(ItemType::kMulEq), "*=");
  EXPECT_EQ(OpText(ItemType::kId), "");
  EXPECT_TRUE(IsOperator(ItemType::kAdd));
  EXPECT_TRUE(IsOperator(ItemType::kModEq));
  // The end marker bounds the operator range and must not count as an operator itself.
  EXPECT_FALSE(IsOperator(ItemType::kOperatorsEnd));
  // The class does not follow from spelling: kOr belongs to it and kFor does not.
  EXPECT_TRUE(IsKeyword(ItemType::kOr));
  EXPECT_FALSE(IsKeyword(ItemType::kFor));

  // Long texts are cut: the 11 digits of the number row print as the first 10 and three points.
  // Control characters come out escaped while é stays as it is, and kTrue and kWhile keep the
  // letter case of the input.
  const struct {
    Item item;
    std::string string, desc;
  } items[] = {
      {{ItemType::kEof, 3, ""}, "EOF", "end of input"},
      {{ItemType::kId, 0, "abc"}, "\"abc\"", "id \"abc\""},
      {{ItemType::kAdd, 0, "+"}, "<op:'+'>", "<op:'+'>"},
      {{ItemType::kTrue, 0, "TRUE"}, "<TRUE>", "<TRUE>"},
      {{ItemType::kWhile, 0, "While"}, "\"While\"", "\"While\""},
      {{ItemType::kEol, 0, "\n"}, "\"\\n\"", "end of line \"\\n\""},
      {{ItemType::kNumber, 0, "12345678901"}, "\"1234567890\"...", "number \"1234567890\"..."},
      {{ItemType::kString, 0, "\"é\x01\""}, "\"\\\"é\\x01\\\"\"", "string \"\\\"é\\x01\\\"\""},
  };
  for (const auto& c : items) {
    EXPECT_EQ(c.item.String(), c.string);
    EXPECT_EQ(c.item.Desc(), c.desc);
  }
  // The range is half open and counted in bytes: 4 plus the 3 bytes of abc ends at 7.
  const PositionRange r = Item{ItemType::kId, 4, "abc"}.Range();
  EXPECT_EQ(r.Start, 4);
  EXPECT_EQ(r.End, 7);
}

}  // namespace
}  // namespace qv::script
