#pragma once
// Reference tables kept in SQLite (a file, or ":memory:"). Table and column
// names come from outside (the remote table list, scripts, point data), so
// they never enter SQL text: each table is stored under a made-up name
// ("t0", "t1", ...) with made-up column names ("c0", "c1", ...), names are
// looked up in the loaded schema first, and every value is a bound
// parameter.
//
// Query matches a row whose key columns all equal the key values (by
// position; unequal list lengths, an unknown table or column, or a key value
// that is not a str, int, float or bool match nothing) and gives the first
// such row in load order. Cells come back by their stored kind: text as str,
// integers as int (as bool in a "bool" column), reals as float, NULL as nil.
// Safe for concurrent use.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "absl/status/statusor.h"
#include "scripthost/refer_tables.h"

struct sqlite3;

namespace qv::scripthost {

class SQLiteReferTables final : public PlReferTables {
 public:
  static absl::StatusOr<std::unique_ptr<SQLiteReferTables>> Open(const std::string& path);
  ~SQLiteReferTables() override;

  std::optional<ReferRow> Query(std::string_view table, const std::vector<std::string>& keyColumns,
                                const std::vector<script::Elem>& keyValues,
                                const std::vector<std::string>& selectColumns) const override;
  ReferTableStats Stats() const override;
  // All tables are replaced in one transaction; a table that fails check()
  // (or a storage error) leaves the previous tables in place.
  absl::Status updateAll(std::vector<referTable> tables) override;

 private:
  struct Table {
    std::string sql_name;              // "t<n>"
    std::vector<std::string> columns;  // the outside names, in order
    std::vector<std::string> types;    // "int", "float", "bool", "string"
    std::map<std::string, size_t> column_index;
    int64_t rows = 0;
  };

  explicit SQLiteReferTables(sqlite3* db) : db_(db) {}
  absl::Status Exec(const std::string& sql) const;

  sqlite3* db_;
  mutable std::mutex mu_;
  std::map<std::string, Table, std::less<>> tables_;
};

}  // namespace qv::scripthost
