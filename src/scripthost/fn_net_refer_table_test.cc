/*
 * Runs small scripts against a fake table set and compares the queries it received, the run's
 * error and the fields left on the point. QueryScript wires a RecordingTables to a new point and
 * returns these as an Outcome, which the table-driven test compares row by row. Compile errors are
 * tested without a point, since they arise before a run. The remaining tests cover how a row's
 * cells become fields, a point without tables, and the shape check of referTable itself.
 */
#include <optional>

#include "absl/strings/str_join.h"
#include "gtest/gtest.h"
#include "scripthost/fn_net_testing.h"
#include "scripthost/refer_tables.h"

namespace qv::scripthost::netfn {
namespace {

using scripthost::testing::PosOf;
using testing::CompileError;
using testing::Field;
using testing::FuncsLogCapture;
using testing::NewPoint;
using testing::RunScript;

// Answers every query with its row and records the queries as
// "table|col,col|value,value" (values in their text form).
class RecordingTables : public PlReferTables {
 public:
  explicit RecordingTables(ReferRow row) : row_(std::move(row)) {}
  std::optional<ReferRow> Query(std::string_view table, const std::vector<std::string>& cols,
                                const std::vector<script::Elem>& values,
                                const std::vector<std::string>& select) const override {
    // The text form carries the kind, so an expected string also pins the type: the int 1234
    // appears as "int:1234" and the string x as "str:x".
    std::vector<std::string> texts;
    for (const script::Elem& v : values) {
      texts.push_back(scripthost::testing::ValText(script::Value::Of(v)));
    }
    // The "|select" tail shows up only for a non-empty select list, so an expected string without
    // it also proves that no columns were selected.
    queries.push_back(absl::StrCat(std::string(table), "|", absl::StrJoin(cols, ","), "|",
                                   absl::StrJoin(texts, ","), select.empty() ? "" : "|select"));
    // The query is recorded before this test, so the no-row case can still be seen to have reached
    // the tables.
    if (table == "none") return std::nullopt;
    return row_;
  }
  ReferTableStats Stats() const override { return {}; }
  absl::Status updateAll(std::vector<referTable>) override { return absl::OkStatus(); }

  // Mutable because Query is const in the interface and still has to record.
  mutable std::vector<std::string> queries;

 private:
  ReferRow row_;
};

struct Outcome {
  std::string error;  // the run's error ("" when it goes on)
  std::vector<std::string> queries;
  std::string written;  // Field text of "out"
};

Outcome QueryScript(const std::string& script) {
  // Shared with the point, while this function keeps its own pointer to read the recorded queries
  // after the run.
  auto tables = std::make_shared<RecordingTables>(ReferRow{{"out", std::string("yes")}});
  // pk exists on the point and not as a script variable, which lets a row show that lookup falls
  // back to the point.
  auto pt = NewPoint({{"pk", std::string("from point")}});
  pt->SetPlReferTables(tables);
  Outcome o;
  o.error = RunScript(script, *pt);
  o.queries = tables->queries;
  o.written = Field(*pt, "out");
  return o;
}

TEST(NetReferTable, ArgumentsAndQueries) {
  struct Row {
    std::string script;
    // Markers such as "k," and "vals)" include the following character, so that they match the
    // argument and not the assignment on the script's first line.
    std::string error_at;  // marker of the error position, "" for none
    std::string error;
    std::vector<std::string> queries;
  };
  // An empty query list means the run stopped or gave up before reaching the tables. The row with
  // nokey as the value expects that together with no error, whereas nokey as a column expects "key
  // not found".
  const Row rows[] = {
      {"k = \"col2\"\nv = \"x\"\nquery_refer_table(\"t\", k, v)", "", "", {"t|col2|str:x"}},
      {"query_refer_table(\"t\", \"col2\", 1234)", "", "", {"t|col2|int:1234"}},
      {"query_refer_table(\"t\", \"c\", 1.5)", "", "", {"t|c|float:1.5"}},
      {"query_refer_table(\"t\", \"c\", false)", "", "", {"t|c|bool:false"}},
      {"query_refer_table(\"t\", \"c\", pk)", "", "", {"t|c|str:from point"}},
      {"n = \"t2\"\nquery_refer_table(table_name = n, value = 1, key = \"c\")",
       "",
       "",
       {"t2|c|int:1"}},
      {"query_refer_table(\"t\", \"c\", nokey)", "", "", {}},  // silent, no query
      {"query_refer_table(\"none\", \"c\", 1)", "", "", {"none|c|int:1"}},
      {"x = 1\nquery_refer_table(x, \"c\", 1)", "x,", "param expect string", {}},
      {"query_refer_table(\"t\", nokey, 1)", "nokey", "key not found", {}},
      {"k = 2\nquery_refer_table(\"t\", k, 1)", "k,", "unsupported column name value type int", {}},
      {"mquery_refer_table(\"t\", [\"a\", b], [1, \"s\"])", "[\"a\"", "key not found", {}},
      {"b = \"bb\"\nmquery_refer_table(\"t\", [\"a\", b], [1, pk])",
       "",
       "",
       {"t|a,bb|int:1,str:from point"}},
      {"keys = \"col2\"\nv = \"x\"\nmquery_refer_table(\"t\", keys, [v])",
       "",
       "",
       {"t|col2|str:x"}},
      {"keys = [\"a\"]\nmquery_refer_table(\"t\", keys, [1])",
       "keys,",
       "unsupported column name value type list",
       {}},
      {"vals = 1\nmquery_refer_table(\"t\", [\"a\"], vals)",
       "vals)",
       "unsupported column value type int",
       {}},
      {"vals = [1, 2]\nmquery_refer_table(\"t\", [\"a\", \"b\"], vals)",
       "",
       "",
       {"t|a,b|int:1,int:2"}},
      {"mquery_refer_table(\"t\", [\"a\"], [nokey])", "[nokey", "key not found", {}},
      {"mquery_refer_table(\"t\", [\"a\"], novals)", "novals", "key not found", {}},
      {"mquery_refer_table(\"t\", [\"a\", \"b\"], [1])", "", "", {"t|a,b|int:1"}},  // as given
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.script);
    Outcome o = QueryScript(r.script);
    // Builds the whole expected text, position first, so a right message at the wrong place fails
    // too.
    const std::string want = r.error.empty() ? "" : PosOf(r.script, r.error_at) + ": " + r.error;
    EXPECT_EQ(o.error, want);
    EXPECT_EQ(o.queries, r.queries);
    // "out" is written exactly when a query was made and found its row. The emptiness test comes
    // first because queries[0] would be out of bounds on an empty list.
    EXPECT_EQ(o.written,
              r.queries.empty() || r.queries[0].starts_with("none") ? "absent" : "str:yes");
  }
}

TEST(NetReferTable, CheckErrors) {
  // Positions are line:column counted from 1. In mquery_refer_table("t", [1], [1]) the first list
  // opens at column 25, and the error points there although the bad element is inside it. A wrong
  // argument count is reported at the function name, 1:1.
  const std::pair<std::string, std::string> rows[] = {
      {"mquery_refer_table(\"t\", \"a\", [1])",
       "1:25: param key expects FuncArgList, Identifier or AttrExpr, got StringLiteral"},
      {"mquery_refer_table(\"t\", [1], [1])",
       "1:25: expect StringLiteral, Identifier or AttrExpr in FuncArgList, got IntLiteral"},
      {"mquery_refer_table(\"t\", [\"a\"], [[1]])",
       "1:32: expect Identifier, AttrExpr, StringLiteral, NumberLiteral or BoolLiteral in "
       "FuncArgList, got ListLiteral"},
      {"mquery_refer_table(\"t\", [\"a\"], \"x\")",
       "1:32: param key expects StringLiteral, NumberLiteral, BoolLiteral, AttrExpr or "
       "Identifier, got StringLiteral"},
      {"query_refer_table(\"t\", 1, 2)",
       "1:24: param key expects StringLiteral, Identifier or AttrExpr, got 1"},
      {"query_refer_table(\"t\", \"a\", [1])",
       "1:29: param key expects StringLiteral, NumberLiteral, BoolLiteral, AttrExpr or "
       "Identifier, got [1]"},
      {"query_refer_table(1, \"a\", 1)",
       "1:19: expect StringLiteral or Identifier or AttrExpr, got IntLiteral"},
      {"query_refer_table(\"t\", \"a\", 1, 2)", "1:1: the number of parameters does not match"},
  };
  for (const auto& [text, err] : rows) EXPECT_EQ(CompileError(text), err) << text;
  // Pins only that a missing argument is refused, not the wording.
  EXPECT_NE(CompileError("query_refer_table(\"t\", \"a\")"), "");
}

TEST(NetReferTable, RowWrite) {
  // Runs one query that returns the given row and hands back the point. `keep` holds the tables
  // for the caller, so they outlive the lambda until the next run replaces them; by then the
  // earlier point's fields have been read.
  auto run = [](ReferRow row, std::shared_ptr<PlReferTables>* keep) {
    auto tables = std::make_shared<RecordingTables>(std::move(row));
    *keep = tables;
    auto pt = NewPoint();
    pt->SetPlReferTables(tables);
    EXPECT_EQ(RunScript("query_refer_table(\"t\", \"c\", 1)", *pt), "");
    return pt;
  };
  std::shared_ptr<PlReferTables> keep;
  auto all = run({{"s", std::string("x")},
                  {"f", 2.5},
                  {"i", int64_t{7}},
                  {"b", true},
                  {"_", std::string("msg")}},
                 &keep);
  EXPECT_EQ(Field(*all, "s"), "str:x");
  EXPECT_EQ(Field(*all, "f"), "float:2.5");
  EXPECT_EQ(Field(*all, "i"), "int:7");
  EXPECT_EQ(Field(*all, "b"), "bool:true");
  EXPECT_EQ(Field(*all, "message"), "str:msg");  // "_" is the message
  // Rows are visited in key order here: "b" stops the writing before "c".
  auto stopped = run({{"a", std::string("x")}, {"b", script::NewList()}, {"c", int64_t{1}}}, &keep);
  EXPECT_EQ(Field(*stopped, "a"), "str:x");
  EXPECT_EQ(Field(*stopped, "b"), "absent");
  EXPECT_EQ(Field(*stopped, "c"), "absent");
  // An empty cell stops the writing just as a list does: "a" comes first, so "z" is not written.
  auto nil = run({{"a", std::monostate{}}, {"z", int64_t{1}}}, &keep);
  EXPECT_EQ(Field(*nil, "z"), "absent");
}

TEST(NetReferTable, NoTablesDoesNothingSilently) {
  // Created before the run so that it catches the run's lines; its destructor puts the former log
  // back.
  FuncsLogCapture log;
  // k holds a string, so the column lookups succeed and both calls get as far as the point, where
  // the missing tables make them return.
  auto pt = NewPoint({{"k", std::string("a")}});
  EXPECT_EQ(RunScript("query_refer_table(\"t\", k, 1)\nmquery_refer_table(\"t\", [k], [1])", *pt),
            "");
  // Only the original k is left, so neither call wrote a field.
  EXPECT_EQ(pt->Fields().size(), 1u);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(NetReferTable, TableShapeCheck) {
  struct Row {
    referTable table;
    std::string error;
  };
  // Each table is given as name, column names, column types and rows. In the third row of cases
  // the first data row has two cells for two columns and the second has three, so the error names
  // index 1. The last case shows the four accepted types together.
  const Row rows[] = {
      {{"", {"a"}, {"int"}, {}}, "table: \"\", error: empty table name"},
      {{"t", {"a", "b"}, {"int"}, {}},
       "table: t, error: len(table.ColumnName) != len(table.ColumnType)"},
      {{"t",
        {"a", "b"},
        {"int", "int"},
        {{int64_t{1}, int64_t{2}}, {int64_t{1}, int64_t{2}, int64_t{3}}}},
       "table: t, col: 1, error: len(table.ColumnName) != len(table.RowData[1])"},
      {{"t", {"a", ""}, {"int", "int"}, {}}, "table: t, column: [a ], index: 1, value: \"\""},
      {{"t", {"a", "b"}, {"int", "text"}, {}}, "table: t, unsupported column type: b -> text"},
      {{"t", {"a", "b", "c", "d"}, {"int", "float", "bool", "string"}, {}}, ""},
  };
  for (const Row& r : rows) {
    absl::Status st = r.table.check();
    // An OK status has an empty message, which is what the last case expects.
    EXPECT_EQ(std::string(st.message()), r.error);
  }
}

}  // namespace
}  // namespace qv::scripthost::netfn
