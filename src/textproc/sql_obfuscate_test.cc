#include "textproc/sql_obfuscate.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::textproc {
namespace {

TEST(ObfuscateSQL, KeepsStructureReplacesLiterals) {
  // Lengths are given where the text holds zero bytes, since a plain literal would end at the
  // first one: 17 bytes go in, and 14 come out because the four-byte string shrinks to "?".
  struct Case {
    std::string in, want;
  } cases[] = {
      {"select abc from def where x > 3 and y < 5", "select abc from def where x > ? and y < ?"},
      // MySQL: backquoted names, backslash escapes, # comments, hex.
      {"SELECT `user id`, t2.col1 FROM `db`.`t` WHERE name = 'O\\'Brien' # who\nAND flags = 0x1F",
       "SELECT `user id`, t2.col1 FROM `db`.`t` WHERE name = ? AND flags = ?"},
      {"INSERT INTO t (a, b) VALUES (1, 'x'), (-2.5e3, X'0aff')",
       "INSERT INTO t (a, b) VALUES (?), (?)"},
      {"DELETE FROM t WHERE id IN (1, 2, 3,4) OR id IN (?, ?)",
       "DELETE FROM t WHERE id IN (?) OR id IN (?, ?)"},
      // PostgreSQL: double-quoted names, doubled quotes, E'' strings, dollar
      // quoting, positional parameters, casts.
      {"SELECT \"Name\" FROM \"public\".\"users\" WHERE note = 'it''s' AND e = E'a\\nb' AND id = "
       "$1",
       "SELECT \"Name\" FROM \"public\".\"users\" WHERE note = ? AND e = ? AND id = $1"},
      {"SELECT $$body with 'quotes'$$, $fn$ x $fn$, '2024-01-01'::date", "SELECT ?, ?, ?::date"},
      {"SELECT 'C:\\' AS path, 1", "SELECT ? AS path, ?"},
      // Oracle: q-quoting, bind variables, comments of both kinds.
      {"SELECT q'[it's]' FROM dual WHERE id = :id /* hint */ -- end",
       "SELECT ? FROM dual WHERE id = :id"},
      {"UPDATE t SET a = a - 1, b = -1, c = NULL, d = TRUE WHERE x=10",
       "UPDATE t SET a = a - ?, b = ?, c = NULL, d = TRUE WHERE x=?"},
      {"select t1.c2, tbl_2024.x from t1, tbl_2024 where c3 = .5",
       "select t1.c2, tbl_2024.x from t1, tbl_2024 where c3 = ?"},
      {"  select\n\t1  ", "select ?"},
      {"", ""},
      {"SELECT [order] FROM [dbo].[t] WHERE a[1] = 2",
       "SELECT [order] FROM [dbo].[t] WHERE a[?] = ?"},
      {std::string("SELECT '\xff\x00' , x\x00y", 17), std::string("SELECT ? , x\x00y", 14)},
  };
  for (const Case& c : cases) {
    absl::StatusOr<std::string> out = ObfuscateSQL(c.in);
    // Stops the test here, as reading the value of a failed result would abort the program.
    ASSERT_TRUE(out.ok()) << c.in << ": " << out.status();
    EXPECT_EQ(*out, c.want) << c.in;
  }
}

TEST(ObfuscateSQL, UnterminatedPartsFail) {
  // Each input leaves a different kind of token open at its end.
  for (std::string in : {"select 'abc", "select \"abc", "select `a", "select /* x", "select $$ x",
                         "select q'[x", "select [a"}) {
    EXPECT_FALSE(ObfuscateSQL(in).ok()) << in;
  }
  // "select " is seven bytes long, so the opening quote stands at offset 7.
  EXPECT_EQ(ObfuscateSQL("select 'abc").status().message(), "unterminated string at offset 7");
}

// About 2 MB of list entries and a 1 MiB string. Only the result is asserted; work that grew with
// the square of the input would show as a very slow run.
TEST(ObfuscateSQL, LargeInputStaysLinear) {
  std::string big = "SELECT * FROM t WHERE id IN (";
  for (int i = 0; i < 200000; ++i) big += "12345678, ";
  big += "0) AND s = '" + std::string(1 << 20, 'x') + "'";
  absl::StatusOr<std::string> out = ObfuscateSQL(big);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "SELECT * FROM t WHERE id IN (?) AND s = ?");
}

}  // namespace
}  // namespace qv::textproc
