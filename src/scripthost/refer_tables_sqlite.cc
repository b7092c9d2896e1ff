/*
 * Stores reference tables in SQLite and answers single-row lookups. updateAll checks the incoming
 * tables, rebuilds the stored ones inside a transaction and replaces the in-memory schema only
 * after the commit. Query translates outside names through that schema into generated ones, binds
 * the key values and converts the first match back to script values. One mutex guards both the
 * connection and the schema, so a lookup sees either the old load or the new one.
 */
#include "scripthost/refer_tables_sqlite.h"

#include <sqlite3.h>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"

namespace qv::scripthost {
namespace netfn {
namespace {

// A null handle means SQLite could not allocate the connection, so there is no message to read
// from it.
absl::Status SQLiteError(sqlite3* db, std::string_view what) {
  return absl::InternalError(absl::StrCat("refer table store: ", std::string(what), ": ",
                                          db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

// Finalizes a statement on every way out.
struct Stmt {
  // Starts null so that leaving before or after a failed prepare is harmless: finalizing a null
  // statement does nothing.
  sqlite3_stmt* s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
};

// Binds a script value; false for a kind a cell cannot hold.
bool Bind(sqlite3_stmt* s, int at, const script::Elem& v) {
  switch (script::DectDataType(v)) {
    case script::DType::kStr: {
      const std::string& t = std::get<std::string>(v);
      // SQLITE_TRANSIENT makes SQLite copy the text, which lets callers pass a temporary such as
      // the result of Normalize. The explicit length keeps embedded zero bytes.
      return sqlite3_bind_text(s, at, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT) ==
             SQLITE_OK;
    }
    case script::DType::kInt:
      return sqlite3_bind_int64(s, at, std::get<int64_t>(v)) == SQLITE_OK;
    case script::DType::kFloat:
      return sqlite3_bind_double(s, at, std::get<double>(v)) == SQLITE_OK;
    case script::DType::kBool:
      return sqlite3_bind_int64(s, at, std::get<bool>(v) ? 1 : 0) == SQLITE_OK;
    case script::DType::kNil:
      return sqlite3_bind_null(s, at) == SQLITE_OK;
    default:
      return false;
  }
}

// The stored kind decides the result; the declared type matters just for integers, where a "bool"
// column turns 0 into false and other values into true.
script::Elem Cell(sqlite3_stmt* s, int col, const std::string& type) {
  switch (sqlite3_column_type(s, col)) {
    case SQLITE_INTEGER:
      if (type == "bool") return sqlite3_column_int64(s, col) != 0;
      return static_cast<int64_t>(sqlite3_column_int64(s, col));
    case SQLITE_FLOAT:
      return sqlite3_column_double(s, col);
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(s, col));
      // SQLite gives a null pointer for a zero-length blob, which must not reach the string
      // constructor.
      return std::string(p == nullptr ? "" : p, static_cast<size_t>(sqlite3_column_bytes(s, col)));
    }
    default:
      return std::monostate{};
  }
}

// A JSON number in an int or bool column is stored as an integer when it is
// one.
script::Elem Normalize(const script::Elem& v, const std::string& type) {
  if (const double* d = std::get_if<double>(&v); d != nullptr && type != "float") {
    // The range test comes before the cast because converting an out-of-range double to int64_t is
    // undefined; NaN fails it too. Outside a "float" column 7.0 becomes the integer 7, while 7.5
    // stays a double.
    if (*d >= -9.2e18 && *d <= 9.2e18 && *d == static_cast<double>(static_cast<int64_t>(*d))) {
      if (type == "bool") return *d != 0;
      return static_cast<int64_t>(*d);
    }
  }
  return v;
}

std::string ColumnName(size_t i) { return absl::StrCat("c", i); }

}  // namespace
}  // namespace netfn

absl::StatusOr<std::unique_ptr<SQLiteReferTables>> SQLiteReferTables::Open(
    const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // The message belongs to the handle, so it is read before the close. A failed open can still
    // leave a handle to release.
    absl::Status st = netfn::SQLiteError(db, "open");
    sqlite3_close(db);
    return st;
  }
  return std::unique_ptr<SQLiteReferTables>(new SQLiteReferTables(db));
}

// Each statement is finalized by its Stmt within the method that prepared it, so none is left to
// keep the connection from closing.
SQLiteReferTables::~SQLiteReferTables() { sqlite3_close(db_); }

absl::Status SQLiteReferTables::Exec(const std::string& sql) const {
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return netfn::SQLiteError(db_, "exec");
  }
  return absl::OkStatus();
}

absl::Status SQLiteReferTables::updateAll(std::vector<referTable> tables) {
  std::map<std::string, Table, std::less<>> next;
  for (const referTable& t : tables) {
    // This whole pass works on local data, so a bad table is refused before the lock is taken or
    // any SQL runs.
    if (absl::Status st = t.check(); !st.ok()) return st;
    if (next.contains(t.TableName)) {
      return absl::InvalidArgumentError(
          absl::StrCat("table: ", t.TableName, ", error: duplicate table"));
    }
    Table& meta = next[t.TableName];
    meta.columns = t.ColumnName;
    meta.types = t.ColumnType;
    // emplace keeps the first position if a column name occurs twice.
    for (size_t i = 0; i < t.ColumnName.size(); ++i) meta.column_index.emplace(t.ColumnName[i], i);
  }
  std::lock_guard lock(mu_);
  if (absl::Status st = Exec("BEGIN"); !st.ok()) return st;
  // Arguments are evaluated before the call, so an error text is read from the connection before
  // ROLLBACK can replace it.
  auto fail = [&](absl::Status st) {
    (void)Exec("ROLLBACK");
    return st;
  };
  // The old tables go first because the new load reuses the names from t0 upward. DROP is
  // transactional in SQLite, so a rollback brings them back.
  for (const auto& [name, old] : tables_) {
    if (absl::Status st = Exec(absl::StrCat("DROP TABLE IF EXISTS ", old.sql_name)); !st.ok()) {
      return fail(st);
    }
  }
  size_t n = 0;
  for (const referTable& t : tables) {
    Table& meta = next[t.TableName];
    meta.sql_name = absl::StrCat("t", n++);
    std::vector<std::string> cols, marks;
    for (size_t i = 0; i < t.ColumnName.size(); ++i) {
      cols.push_back(netfn::ColumnName(i));
      marks.push_back("?");
    }
    // SQLite requires at least one column, so a table with none gets a placeholder c0. Columns
    // carry no declared type and hence no affinity: a cell keeps the kind it was bound with, and
    // the text "1" does not equal the integer 1.
    std::string create = absl::StrCat("CREATE TABLE ", meta.sql_name, " (",
                                      cols.empty() ? "c0" : absl::StrJoin(cols, ", "), ")");
    if (absl::Status st = Exec(create); !st.ok()) return fail(st);
    if (cols.empty()) continue;
    netfn::Stmt insert;
    std::string sql =
        absl::StrCat("INSERT INTO ", meta.sql_name, " VALUES (", absl::StrJoin(marks, ", "), ")");
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &insert.s, nullptr) != SQLITE_OK) {
      return fail(netfn::SQLiteError(db_, "prepare"));
    }
    for (const std::vector<script::Elem>& row : t.RowData) {
      // A stepped statement must be reset before it can be bound again. Old bindings survive a
      // reset, but check() made each row as wide as the table, so every parameter is overwritten.
      sqlite3_reset(insert.s);
      for (size_t i = 0; i < row.size(); ++i) {
        if (!netfn::Bind(insert.s, static_cast<int>(i) + 1,
                         netfn::Normalize(row[i], t.ColumnType[i]))) {
          return fail(absl::InvalidArgumentError(absl::StrCat("table: ", t.TableName,
                                                              ", column: ", t.ColumnName[i],
                                                              ", error: unsupported value")));
        }
      }
      if (sqlite3_step(insert.s) != SQLITE_DONE) return fail(netfn::SQLiteError(db_, "insert"));
      ++meta.rows;
    }
  }
  if (absl::Status st = Exec("COMMIT"); !st.ok()) return fail(st);
  // Only now do lookups see the new schema; on each earlier exit tables_ still describes what the
  // rollback restored.
  tables_ = std::move(next);
  return absl::OkStatus();
}

std::optional<ReferRow> SQLiteReferTables::Query(
    std::string_view table, const std::vector<std::string>& keyColumns,
    const std::vector<script::Elem>& keyValues,
    const std::vector<std::string>& selectColumns) const {
  if (keyColumns.empty() || keyColumns.size() != keyValues.size()) return std::nullopt;
  // Held to the end, since meta refers into tables_ and the statement uses the shared connection.
  std::lock_guard lock(mu_);
  auto it = tables_.find(table);
  if (it == tables_.end()) return std::nullopt;
  const Table& meta = it->second;
  std::vector<size_t> select;
  for (const std::string& c : selectColumns) {
    auto col = meta.column_index.find(c);
    if (col == meta.column_index.end()) return std::nullopt;
    select.push_back(col->second);
  }
  // Unknown names have already returned, so an empty list here means the caller selected nothing
  // and wants every column.
  if (select.empty()) {
    for (size_t i = 0; i < meta.columns.size(); ++i) select.push_back(i);
  }
  std::vector<std::string> wanted, conds;
  for (size_t i : select) wanted.push_back(netfn::ColumnName(i));
  for (const std::string& c : keyColumns) {
    auto col = meta.column_index.find(c);
    if (col == meta.column_index.end()) return std::nullopt;
    conds.push_back(absl::StrCat(netfn::ColumnName(col->second), " = ?"));
  }
  // Only generated names enter the text. Keys ip and rack at positions 0 and 2 give "c0 = ? AND c2
  // = ?". Rows were inserted in load order, so the lowest rowid is the earliest match.
  std::string sql =
      absl::StrCat("SELECT ", absl::StrJoin(wanted, ", "), " FROM ", meta.sql_name, " WHERE ",
                   absl::StrJoin(conds, " AND "), " ORDER BY rowid LIMIT 1");
  netfn::Stmt q;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &q.s, nullptr) != SQLITE_OK) return std::nullopt;
  for (size_t i = 0; i < keyValues.size(); ++i) {
    // An SQL comparison with NULL is never true, so a nil key matches nothing even where the cell
    // is nil.
    if (script::DectDataType(keyValues[i]) == script::DType::kNil ||
        !netfn::Bind(q.s, static_cast<int>(i) + 1, keyValues[i])) {
      return std::nullopt;
    }
  }
  if (sqlite3_step(q.s) != SQLITE_ROW) return std::nullopt;
  ReferRow row;
  for (size_t k = 0; k < select.size(); ++k) {
    // Result column k came from select[k], which leads back to the outside name and the declared
    // type.
    row[meta.columns[select[k]]] = netfn::Cell(q.s, static_cast<int>(k), meta.types[select[k]]);
  }
  return row;
}

// Counts were kept while loading, so no SQL runs; names come out in the map's sorted order.
ReferTableStats SQLiteReferTables::Stats() const {
  std::lock_guard lock(mu_);
  ReferTableStats st;
  for (const auto& [name, meta] : tables_) {
    st.Name.push_back(name);
    st.Row.push_back(meta.rows);
  }
  return st;
}

}  // namespace qv::scripthost
