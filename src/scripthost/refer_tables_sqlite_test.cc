/*
 * Exercises the SQLite store through its public calls: loading, lookup, statistics and failed
 * updates. Both tests load the same two tables, one of them named with SQL syntax, and compare
 * rows as text. The first works on a file in a temporary directory and the second in memory.
 */
#include "scripthost/refer_tables_sqlite.h"

#include "base/test_temp_dir.h"
#include "gtest/gtest.h"
#include "scripthost/test_points.h"

namespace qv::scripthost {
namespace {

using script::Elem;

// "col=kind:value ..." of a row in key order, or "none".
std::string RowText(const std::optional<ReferRow>& row) {
  // Keeps "no match" distinct from a row without columns, which would give an empty string.
  if (!row) return "none";
  std::string out;
  for (const auto& [k, v] : *row) {
    if (!out.empty()) out += " ";
    out += k + "=" + testing::ValText(script::Value::Of(v));
  }
  return out;
}

// The first hosts row holds 7.0 and 1.0 as doubles, the way JSON numbers may arrive, to show them
// returning as int 7 and bool true. The third row repeats its ip, so lookups by ip alone must pick
// the earlier one. The second table uses the hostile text both as its table name and as a column
// name.
std::vector<referTable> Tables() {
  const std::string evil = "x\"; DROP TABLE t0; --";
  return {
      {"hosts",
       {"ip", "owner", "rack", "up", "load"},
       {"string", "string", "int", "bool", "float"},
       {{std::string("10.0.0.1"), std::string("team-a"), 7.0, 1.0, 0.5},
        {std::string("10.0.0.2"), std::string("it's \"quoted\""), int64_t{8}, false, 1.25},
        {std::string("10.0.0.1"), std::string("second match"), int64_t{9}, true, 2.0}}},
      {evil, {evil, "v"}, {"string", "int"}, {{std::string("k"), int64_t{1}}}},
  };
}

TEST(SQLiteReferTables, QueriesBindValuesAndCheckNames) {
  base::TestTempDir dir;
  auto store = SQLiteReferTables::Open((dir.path() / "refer.db").string());
  ASSERT_TRUE(store.ok()) << store.status();
  ASSERT_TRUE((*store)->updateAll(Tables()).ok());
  const std::string evil = "x\"; DROP TABLE t0; --";
  struct Row {
    std::string table;
    std::vector<std::string> cols;
    std::vector<Elem> values;
    std::vector<std::string> select;
    std::string want;
  };
  // An empty select list asks for all columns, and expected text lists them alphabetically because
  // ReferRow is a sorted map. The "none" rows cover quoted SQL in a value, SQL in a column name,
  // generated names used from outside, unequal lists, a list as key and an unknown selected
  // column.
  const Row rows[] = {
      {"hosts",
       {"ip"},
       {std::string("10.0.0.1")},
       {},
       "ip=str:10.0.0.1 load=float:0.5 owner=str:team-a rack=int:7 up=bool:true"},
      {"hosts",
       {"ip", "rack"},
       {std::string("10.0.0.1"), int64_t{9}},
       {"owner"},
       "owner=str:second match"},
      {"hosts", {"owner"}, {std::string("it's \"quoted\"")}, {"rack"}, "rack=int:8"},
      {"hosts", {"up"}, {false}, {"ip"}, "ip=str:10.0.0.2"},
      {"hosts", {"load"}, {1.25}, {"rack"}, "rack=int:8"},
      {"hosts", {"ip"}, {std::string("10.0.0.1' OR '1'='1")}, {}, "none"},
      {"hosts", {"ip"}, {std::string("10.0.0.9")}, {}, "none"},
      {"hosts", {"ip) OR (1=1"}, {std::string("x")}, {}, "none"},  // not a column
      {"hosts", {"c0"}, {std::string("10.0.0.1")}, {}, "none"},    // the stored name is no name
      {"t0", {"c0"}, {std::string("10.0.0.1")}, {}, "none"},
      {"hosts", {"ip", "rack"}, {std::string("10.0.0.1")}, {}, "none"},  // unequal lengths
      {"hosts", {"ip"}, {script::NewList()}, {}, "none"},
      {"hosts", {"ip"}, {std::string("10.0.0.1")}, {"nope"}, "none"},
      {evil, {evil}, {std::string("k")}, {}, "v=int:1 " + evil + "=str:k"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(RowText((*store)->Query(r.table, r.cols, r.values, r.select)), r.want) << r.table;
  }
  ReferTableStats st = (*store)->Stats();
  // Sorted by name, which here matches load order: "hosts" comes before the name starting with x.
  EXPECT_EQ(st.Name, (std::vector<std::string>{"hosts", evil}));
  EXPECT_EQ(st.Row, (std::vector<int64_t>{3, 1}));
}

TEST(SQLiteReferTables, FailedUpdateKeepsTheTables) {
  auto store = SQLiteReferTables::Open(":memory:");
  ASSERT_TRUE(store.ok());
  ASSERT_TRUE((*store)->updateAll(Tables()).ok());
  // The first table is valid and the second is not, so this shows that one bad table rejects the
  // whole load.
  std::vector<referTable> bad = {{"new", {"a"}, {"int"}, {{int64_t{1}}}},
                                 {"t", {"a", "b"}, {"int", "text"}, {}}};
  EXPECT_EQ((*store)->updateAll(bad).message(), "table: t, unsupported column type: b -> text");
  // A list value passes check(), which does not look at cell values, and fails only when bound. By
  // then the old tables have been dropped inside the transaction, so the hosts lookup below
  // depends on the rollback.
  std::vector<referTable> unstorable = {{"u", {"a"}, {"string"}, {{script::NewList()}}}};
  EXPECT_FALSE((*store)->updateAll(unstorable).ok());
  EXPECT_EQ(RowText((*store)->Query("hosts", {"rack"}, {int64_t{8}}, {"up"})), "up=bool:false");
  EXPECT_EQ(RowText((*store)->Query("u", {"a"}, {std::string("x")}, {})), "none");
  // A new load replaces the old tables.
  ASSERT_TRUE((*store)->updateAll({{"only", {"k"}, {"string"}, {{std::string("v")}}}}).ok());
  // The load succeeded, so hosts is gone even though its generated name t0 now belongs to "only".
  EXPECT_EQ(RowText((*store)->Query("hosts", {"rack"}, {int64_t{8}}, {})), "none");
  EXPECT_EQ(RowText((*store)->Query("only", {"k"}, {std::string("v")}, {})), "k=str:v");
}

}  // namespace
}  // namespace qv::scripthost
