/*
 * Pins down the lexer's output and the printed forms of tokens. Scan flattens a whole text into
 * one line, so a table row can state the full token sequence or the error that ends it. Separate
 * tests drive NextItem by hand where offsets or calls after the end matter, which Scan does not
 * show. The last test needs no lexer: it builds items itself and compares String and Desc.
 */
#include "filter/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::filter {
namespace {

// Scans the whole text into "KIND:val" words; an error shows as "ERROR:msg".
std::string Scan(std::string_view text) {
  Lexer lexer(text);
  std::string out;
  // The bound keeps the test from hanging should the lexer stop reaching EOF_ or ERROR; the texts
  // here need far fewer items.
  for (int i = 0; i < 100; ++i) {
    Item item;
    lexer.NextItem(&item);
    if (!out.empty()) out += " ";
    if (item.Typ == ERROR) return out + "ERROR:" + item.error_text;
    if (item.Typ == EOF_) return out + "EOF";
    // The printed type and the source text are joined by a bar, so "or|||" reads as or, the bar,
    // then the operator ||.
    out += String(item.Typ) + "|" + std::string(item.Val);
  }
  return out;
}

// Several types print as <Item n>, so these rows also fix the numbers behind those types and must
// change along with them.
TEST(Lexer, TokenTable) {
  struct Case {
    std::string_view in, want;
  };
  // The quoted text in a bad duration shows how far the scan got: 1_000 stops before the
  // underscore and quotes "1", while 5m3 has taken the last digit and quotes it all.
  const Case cases[] = {
      {"AND && and", "and|AND and|&& and|and EOF"},
      {"|| Or", "or||| or|Or EOF"},
      {"NOT_IN notin", "notin|NOT_IN notin|notin EOF"},
      {"INF NaN", "<Item 57358>|INF <Item 57358>|NaN EOF"},
      {"a==1", "<Item 57354>|a =|= =|= <Item 57358>|1 EOF"},
      {"a=<1", "<Item 57354>|a =|= <|< <Item 57358>|1 EOF"},
      {"[a::b]", "[|[ <Item 57354>|a :|: :|: <Item 57354>|b ]|] EOF"},
      {"a::b", "<Item 57354>|a ::|:: <Item 57354>|b EOF"},
      {"0x1F 1.5e3 5.", "<Item 57358>|0x1F <Item 57358>|1.5e3 <Item 57358>|5. EOF"},
      {"5m 1h30m", "<Item 57351>|5m <Item 57351>|1h30m EOF"},
      {"1_000", "ERROR:bad duration: \"1\""},
      {"1abc", "ERROR:bad duration: \"1\""},
      {"5m3", "ERROR:bad duration: \"5m3\""},
      {"a)", "<Item 57354>|a ERROR:unexpected right parenthesis ')'"},
      {"{ a = (1", "{|{ <Item 57354>|a =|= (|( <Item 57358>|1 ERROR:unclosed left parenthesis"},
      {"{ a in [1", "{|{ <Item 57354>|a in|in [|[ <Item 57358>|1 ERROR:unclosed left bracket"},
      {"{ a = 1", "{|{ <Item 57354>|a =|= <Item 57358>|1 ERROR:unclosed left brace"},
      {"([{", "(|( [|[ {|{ ERROR:unclosed left parenthesis"},
      {"[{", "[|[ {|{ ERROR:unclosed left bracket"},
      {"é", "ERROR:unexpected character: 'é'"},
      {"a !b", "<Item 57354>|a ERROR:unexpected character `'b'' after `!'"},
      {"a & b", "<Item 57354>|a ERROR:unexpected character `' '' after `&'"},
      {"'it\\'s'", "<Item 57363>|'it\\'s' EOF"},
      {"\"a\nb\"", "ERROR:unterminated quoted string"},
      {"'abc", "ERROR:unterminated quoted string"},
      {"`a\nb`", "<Item 57364>|`a\nb` EOF"},
      {"`abc", "ERROR:unterminated raw string"},
      {"'\xff'", "ERROR:invalid UTF-8 rune"},
      {"'\\", "ERROR:escape squence not terminated"},
      {"'\\1", "ERROR:escape sequence not terminated"},
      {"'\\q'", "ERROR:unknown escape sequence U+0071 'q'"},
      {"'\\08'", "ERROR:illegal character U+0038 '8' in escape sequence"},
      {"'\\400'", "ERROR:escape sequence is an invalid Unicode code point"},
      {"'\\377\\x41\\X41\\u00e9'", "<Item 57363>|'\\377\\x41\\X41\\u00e9' EOF"},
      {"'\\U00110000'", "ERROR:escape sequence is an invalid Unicode code point"},
      {"'\\uD800'", "ERROR:escape sequence is an invalid Unicode code point"},
      {"\"\\'\"", "ERROR:unknown escape sequence U+0027 '''"},
      {"a # comment\nb", "<Item 57354>|a <Item 57350>|# comment <Item 57354>|b EOF"},
      {"limit By tz", "limit|limit by|By tz|tz EOF"},
      {"x.y", "<Item 57354>|x .|. <Item 57354>|y EOF"},
  };
  // Streams the input so that a failing row can be told apart.
  for (const auto& c : cases) EXPECT_EQ(Scan(c.in), c.want) << c.in;
}

// Positions are byte offsets with an exclusive end. In "ab  'c'" the string starts at 4, after two
// blanks, and its three bytes, quotes included, end at 7.
TEST(Lexer, PositionsAndEndAfterEof) {
  Lexer lexer("ab  'c'");
  Item item;
  lexer.NextItem(&item);
  EXPECT_EQ(item.pos, 0);
  lexer.NextItem(&item);
  EXPECT_EQ(item.Typ, STRING);
  EXPECT_EQ(item.pos, 4);
  EXPECT_EQ(item.Range().End, 7);
  // The first round gets its EOF_ from LexStatements; the later ones come from the fallback in
  // NextItem, as the state is then kDone.
  for (int i = 0; i < 3; ++i) {
    lexer.NextItem(&item);
    EXPECT_EQ(item.Typ, EOF_);
  }
}

// The parenthesis itself is at offset 2; the error starts one byte later.
TEST(Lexer, StrayParenErrorIsAfterIt) {
  Lexer lexer("a )");
  Item item;
  lexer.NextItem(&item);
  lexer.NextItem(&item);
  EXPECT_EQ(item.Typ, ERROR);
  EXPECT_EQ(item.pos, 3);
}

TEST(Token, DisplayAndDescription) {
  EXPECT_EQ(String(AND), "and");
  EXPECT_EQ(String(OR), "or");
  EXPECT_EQ(String(NOT_IN), "notin");
  EXPECT_EQ(String(QUOTED_STRING), "<Item 57364>");
  EXPECT_EQ(Desc(EOF_), "end of input");
  EXPECT_EQ(Desc(QUOTED_STRING), "\"<Item 57364>\"");
  EXPECT_TRUE(IsOperator(ADD) && IsOperator(SUB) && !IsOperator(EQ));
  // keywordsEnd is a boundary marker, so it must not count as a keyword itself.
  EXPECT_TRUE(IsKeyword(AS) && IsKeyword(WITH) && !IsKeyword(keywordsEnd));

  struct Case {
    ItemType typ;
    std::string_view val;
    std::string_view string, desc;
  };
  // The long string shows the cut: the first ten bytes, opening quote included, are kept and "..."
  // follows. ID, NUMBER, STRING and DURATION also get a word in front of their description.
  const Case cases[] = {
      {ID, "a", "\"a\"", "id \"a\""},
      {RIGHT_BRACE, "}", "\"}\"", "\"}\""},
      {ADD, "+", "<op:'+'>", "<op:'+'>"},
      {IN, "IN", "<IN>", "<IN>"},
      {NUMBER, "1", "\"1\"", "number \"1\""},
      {STRING, "'abcdefghijkl'", "\"'abcdefghi\"...", "string \"'abcdefghi\"..."},
      {DURATION, "5m", "\"5m\"", "duration \"5m\""},
      {EOF_, "", "EOF", "end of input"},
  };
  for (const auto& c : cases) {
    Item item{c.typ, 0, c.val, ""};
    EXPECT_EQ(item.String(), c.string) << c.val;
    EXPECT_EQ(item.Desc(), c.desc) << c.val;
  }
}

}  // namespace
}  // namespace qv::filter
