#pragma once
// Reference tables: named tables of typed columns that the host loads and
// attaches to script points, and the one lookup scripts make in them.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "script/value.h"

namespace qv::base {
class Logger;
}

namespace qv::scripthost {

// One table as it arrives in JSON: "table_name", "column_name",
// "column_type" ("int", "float", "bool" or "string", one per column) and
// "row_data" (rows of one value per column).
struct referTable {
  std::string TableName;
  std::vector<std::string> ColumnName;
  std::vector<std::string> ColumnType;
  std::vector<std::vector<script::Elem>> RowData;

  // The first fault of the table's shape (its name, the column lists, each
  // row's width, empty column names, column types), or OK. Row values are
  // not checked against the column types.
  absl::Status check() const;
};

struct ReferTableStats {
  std::vector<std::string> Name;
  std::vector<int64_t> Row;
};

// A matching row: column name -> cell value.
using ReferRow = std::map<std::string, script::Elem>;

class PlReferTables {
 public:
  virtual ~PlReferTables() = default;
  // The row of `table` whose key columns hold the key values (matched by
  // position); `selectColumns` empty means every column. nullopt when no row
  // matches, also for an unknown table or column or lists of unequal length.
  virtual std::optional<ReferRow> Query(std::string_view table,
                                        const std::vector<std::string>& keyColumns,
                                        const std::vector<script::Elem>& keyValues,
                                        const std::vector<std::string>& selectColumns) const = 0;
  virtual ReferTableStats Stats() const = 0;
  // Replaces every table by `tables`; a table that fails check() is an error
  // and leaves the tables as they were.
  virtual absl::Status updateAll(std::vector<referTable> tables) = 0;
};

// The reference-table stores' logger, "refer-table".
base::Logger& ReferTableLogger();

}  // namespace qv::scripthost
