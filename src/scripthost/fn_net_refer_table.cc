// query_refer_table and mquery_refer_table: one row of a reference table,
// found by key columns and values, written into the point as fields.
//
// An Identifier or AttrExpr in the key or value place is not the column name
// or value itself: the key it names is looked up (a script variable first,
// then the point) and the value found there is used.

#include "absl/strings/str_cat.h"
#include "base/logger.h"
#include "base/strview.h"
#include "scripthost/fn_net_builtins.h"
#include "scripthost/helpers.h"
#include "scripthost/refer_tables.h"

namespace qv::scripthost::netfn {
namespace {

using script::CallExpr;
using script::DType;
using script::Node;
using script::NodeType;
using script::Task;

// A null node counts as kInvalid, so the predicates below answer false for it and their callers
// need no null test of their own.
NodeType KindOf(const Node* n) { return n == nullptr ? NodeType::kInvalid : n->Type(); }
std::string KindName(const Node* n) { return std::string(script::String(KindOf(n))); }

// Decides between looking a name up and taking a literal as it stands. The checks and the runs
// both ask it, so a node kind added here is accepted and looked up in both.
bool IsKeyRef(const Node* n) {
  return KindOf(n) == NodeType::kIdentifier || KindOf(n) == NodeType::kAttrExpr;
}
bool IsKeyOrText(const Node* n) { return IsKeyRef(n) || KindOf(n) == NodeType::kStringLiteral; }
bool IsLiteral(const Node* n) {
  switch (KindOf(n)) {
    case NodeType::kStringLiteral:
    case NodeType::kIntLiteral:
    case NodeType::kFloatLiteral:
    case NodeType::kBoolLiteral:
      return true;
    default:
      return false;
  }
}

// Callers rule out key references first and the checks reject other non-literals, so the empty
// default is a fallback. The literal's kind is kept: 1234 is queried as an int, 1.5 as a float.
script::Elem LiteralValue(const Node* n) {
  switch (KindOf(n)) {
    case NodeType::kStringLiteral:
      return n->AsStringLiteral().Val;
    case NodeType::kIntLiteral:
      return n->AsIntegerLiteral().Val;
    case NodeType::kFloatLiteral:
      return n->AsFloatLiteral().Val;
    case NodeType::kBoolLiteral:
      return n->AsBoolLiteral().Val;
    default:
      return std::monostate{};
  }
}

// A node without a key name and a key that cannot be found both come back as a failed status. The
// caller decides what that means: ColumnName ends the run, while query_refer_table just skips the
// query when its value is missing.
absl::StatusOr<script::Varb> LookUp(Task& task, const Node* n) {
  absl::StatusOr<std::string> key = getKeyName(n);
  if (!key.ok()) return key.status();
  return task.GetKey(*key);
}

using LogFn = void (*)(std::string_view);

// A failure that ends the run, logged first.
ErrPtr Fail(Task& task, const Node* at, LogFn log, std::string_view text) {
  log(text);
  return ErrAt(task, at, text);
}

// The column name a key or a string literal stands for, appended to *out.
ErrPtr ColumnName(Task& task, const Node* n, const Node* at, LogFn log,
                  std::vector<std::string>* out) {
  if (KindOf(n) == NodeType::kStringLiteral) {
    out->push_back(n->AsStringLiteral().Val);
    return nullptr;
  }
  // Errors are placed at `at`, not at n. For a key inside a list the caller passes the list, so a
  // missing b in ["a", b] is reported at the opening bracket.
  absl::StatusOr<script::Varb> v = LookUp(task, n);
  if (!v.ok()) return Fail(task, at, log, base::ToStd(v.status().message()));
  // A key may hold another kind, and the std::get below would throw on it. With k = 2 the run ends
  // here with "unsupported column name value type int".
  if (v->DType != DType::kStr) {
    return Fail(task, at, log,
                absl::StrCat("unsupported column name value type ",
                             base::ToAbsl(script::String(v->DType))));
  }
  out->push_back(std::get<std::string>(v->Value));
  return nullptr;
}

// The parameter is evaluated as an expression, so a variable holding the name works as well as a
// literal. Its type is known only at run time, hence the test before std::get: x = 1 gives "param
// expect string".
ErrPtr TableName(Task& task, const CallExpr& call, std::string* out) {
  script::Value v;
  if (ErrPtr e = script::RunStmt(task, call.Param[0], &v)) return e;
  if (v.type != DType::kStr) return ErrAt(task, call.Param[0], "param expect string");
  *out = std::get<std::string>(std::move(v.v));
  return nullptr;
}

// Looks the row up and writes it; no point, no tables or no row is no effect.
void QueryAndWrite(Task& task, const std::string& table, const std::vector<std::string>& columns,
                   const std::vector<script::Elem>& values) {
  absl::StatusOr<PlInputPt*> pt = getPoint(task.InData());
  if (!pt.ok() || (*pt)->GetPlReferTables() == nullptr) return;
  // Columns and values pair up by position and their lengths are not compared here: ["a", "b"]
  // with [1] goes to Query as given. The empty last argument is the select list, so no particular
  // columns are asked for.
  std::optional<ReferRow> row = (*pt)->GetPlReferTables()->Query(table, columns, values, {});
  if (!row) return;
  for (auto& [column, cell] : *row) {
    // An unsupported cell, such as a list or an empty value, ends the whole write instead of being
    // skipped. Fields written before it stay, so which ones appear depends on the row's iteration
    // order.
    DType kind = script::DectDataType(cell);
    if (kind != DType::kStr && kind != DType::kFloat && kind != DType::kInt &&
        kind != DType::kBool) {
      return;
    }
    // The cell can be moved because the row is a local copy; kind was taken beforehand, while the
    // cell still held its value.
    addKey2PtWithVal(task.InData(), column, std::move(cell), kind, 0);
  }
}

// Must run before a check reads call.Param by index, since it puts named arguments into the order
// of `names`: (table_name = n, value = 1, key = "c") becomes table, key, value. A call without
// exactly three arguments fails here.
ErrPtr CheckCommon(Task& task, CallExpr& call, const std::vector<std::string>& names) {
  if (absl::Status st = normalizeFuncArgsDeprecated(call, names, 3); !st.ok()) {
    return ErrAtName(task, call, base::ToStd(st.message()));
  }
  // The name is thrown away; the call serves to reject a node that has none, such as the literal
  // 1. Whether a variable really holds a string is left to TableName.
  if (auto key = getKeyName(call.Param[0]); !key.ok()) {
    return ErrAt(task, call.Param[0], base::ToStd(key.status().message()));
  }
  return nullptr;
}

constexpr std::string_view kValueKinds =
    "param key expects StringLiteral, NumberLiteral, BoolLiteral, AttrExpr or Identifier, got ";

ErrPtr QueryReferTableChecking(Task& task, CallExpr& call) {
  if (ErrPtr e = CheckCommon(task, call, {"table_name", "key", "value"})) return e;
  const Node* key = call.Param[1];
  const Node* value = call.Param[2];
  if (!IsKeyOrText(key)) {
    // script::String on the node gives its source text, so the message ends in "got 1"; the mquery
    // check prints the node kind instead, as in "got IntLiteral".
    return ErrAt(task, key,
                 absl::StrCat("param key expects StringLiteral, Identifier or AttrExpr, got ",
                              script::String(key)));
  }
  if (!IsKeyRef(value) && !IsLiteral(value)) {
    return ErrAt(task, value, absl::StrCat(base::ToAbsl(kValueKinds), script::String(value)));
  }
  return nullptr;
}

// A bad table or column ends the run with an error, but a value key that is not found does not:
// that is logged at debug level and the script goes on without a query.
ErrPtr QueryReferTable(Task& task, const CallExpr& call) {
  std::string table;
  if (ErrPtr e = TableName(task, call, &table)) return e;
  std::vector<std::string> columns;
  if (ErrPtr e = ColumnName(task, call.Param[1], call.Param[1], LogDebug, &columns)) return e;
  std::vector<script::Elem> values;
  const Node* value = call.Param[2];
  if (IsKeyRef(value)) {
    absl::StatusOr<script::Varb> v = LookUp(task, value);
    if (!v.ok()) {
      LogDebug(absl::StrCat("key ", script::String(value), " not found: ", v.status().message()));
      return nullptr;
    }
    // The value keeps whatever type the key held; no type test is made before it reaches Query.
    values.push_back(std::move(v->Value));
  } else {
    values.push_back(LiteralValue(value));
  }
  QueryAndWrite(task, table, columns, values);
  return nullptr;
}

ErrPtr MQueryReferTableChecking(Task& task, CallExpr& call) {
  if (ErrPtr e = CheckCommon(task, call, {"table_name", "keys", "values"})) return e;
  const Node* keys = call.Param[1];
  const Node* values = call.Param[2];
  // A list written in the script can be checked element by element at compile time. For a variable
  // only the node kind is known, so MQueryReferTableMulti tests its value at run time.
  if (KindOf(keys) == NodeType::kListLiteral) {
    for (const Node* k : keys->AsListLiteral().List) {
      if (!IsKeyOrText(k)) {
        return ErrAt(
            task, keys,
            absl::StrCat("expect StringLiteral, Identifier or AttrExpr in FuncArgList, got ",
                         KindName(k)));
      }
    }
  } else if (!IsKeyRef(keys)) {
    return ErrAt(task, keys,
                 absl::StrCat("param key expects FuncArgList, Identifier or AttrExpr, got ",
                              KindName(keys)));
  }
  if (KindOf(values) == NodeType::kListLiteral) {
    for (const Node* v : values->AsListLiteral().List) {
      if (!IsKeyRef(v) && !IsLiteral(v)) {
        return ErrAt(task, values,
                     absl::StrCat("expect Identifier, AttrExpr, StringLiteral, NumberLiteral or "
                                  "BoolLiteral in FuncArgList, got ",
                                  KindName(v)));
      }
    }
  } else if (!IsKeyRef(values)) {
    // A lone literal such as "x" is refused, because outside a list the values must come from a
    // key that holds a list.
    return ErrAt(task, values, absl::StrCat(base::ToAbsl(kValueKinds), KindName(values)));
  }
  return nullptr;
}

ErrPtr MQueryReferTableMulti(Task& task, const CallExpr& call) {
  std::string table;
  if (ErrPtr e = TableName(task, call, &table)) return e;
  const Node* keys = call.Param[1];
  std::vector<std::string> columns;
  if (KindOf(keys) == NodeType::kListLiteral) {
    for (const Node* k : keys->AsListLiteral().List) {
      if (ErrPtr e = ColumnName(task, k, keys, LogError, &columns)) return e;
    }
  } else if (ErrPtr e = ColumnName(task, keys, keys, LogError, &columns)) {
    return e;
  }
  const Node* vals = call.Param[2];
  std::vector<script::Elem> values;
  if (KindOf(vals) == NodeType::kListLiteral) {
    for (const Node* v : vals->AsListLiteral().List) {
      if (!IsKeyRef(v)) {
        values.push_back(LiteralValue(v));
        continue;
      }
      absl::StatusOr<script::Varb> found = LookUp(task, v);
      // Unlike in query_refer_table, a missing value key ends the run, since dropping it would
      // shift the later values onto the wrong columns.
      if (!found.ok()) return Fail(task, vals, LogDebug, base::ToStd(found.status().message()));
      values.push_back(std::move(found->Value));
    }
  } else {
    absl::StatusOr<script::Varb> found = LookUp(task, vals);
    if (!found.ok()) return Fail(task, vals, LogError, base::ToStd(found.status().message()));
    if (found->DType != DType::kList) {
      return Fail(task, vals, LogError,
                  absl::StrCat("unsupported column value type ",
                               base::ToAbsl(script::String(found->DType))));
    }
    // The items are copied, so the list held by the script's variable stays intact. With vals =
    // [1, 2] the query gets int 1 and int 2.
    values = std::get<script::ListPtr>(found->Value)->items;
  }
  QueryAndWrite(task, table, columns, values);
  return nullptr;
}

}  // namespace

Builtin QueryReferTableBuiltin() {
  Builtin b;
  b.name = "query_refer_table";
  b.check = QueryReferTableChecking;
  b.call = QueryReferTable;
  b.categories = {"Other"};
  b.en = {"fn query_refer_table(table_name: str, key: str, value)",
          "Finds the row of the reference table whose column `key` holds `value` and writes "
          "every column of that row into the point as a field. A variable or key in the place of "
          "`key` or `value` stands for the value it holds.",
          "- `table_name`: the table\n- `key`: the column name\n- `value`: the value the column "
          "must hold",
          "query_refer_table(\"table_abc\", \"col_name\", \"some_value\")"};
  // Takes its example from b.en, so b.en has to be filled first.
  b.zh = {"fn query_refer_table(table_name: str, key: str, value)",
          "在引用表中查找列 `key` 等于 `value` 的行，并将该行的所有列作为字段写入数据。"
          "`key` 或 `value` 处的变量或 key 表示其中保存的值。",
          "- `table_name`: 表名\n- `key`: 列名\n- `value`: 该列应有的值", b.en.example};
  return b;
}

Builtin MQueryReferTableBuiltin() {
  Builtin b;
  b.name = "mquery_refer_table";
  b.check = MQueryReferTableChecking;
  b.call = MQueryReferTableMulti;
  b.categories = {"Other"};
  b.en = {"fn mquery_refer_table(table_name: str, keys: list, values: list)",
          "Finds the row of the reference table whose columns `keys` hold the `values` (in the "
          "same order) and writes every column of that row into the point as a field.",
          "- `table_name`: the table\n- `keys`: the column names\n- `values`: the values the "
          "columns must hold",
          "mquery_refer_table(\"table_abc\", [\"col1\", \"col2\"], [\"a\", 1])"};
  // As above, reads b.en.example and must come after the assignment of b.en.
  b.zh = {"fn mquery_refer_table(table_name: str, keys: list, values: list)",
          "在引用表中查找列 `keys` 依次等于 `values` 的行，并将该行的所有列作为字段写入数据。",
          "- `table_name`: 表名\n- `keys`: 列名列表\n- `values`: 各列应有的值", b.en.example};
  return b;
}

}  // namespace qv::scripthost::netfn
