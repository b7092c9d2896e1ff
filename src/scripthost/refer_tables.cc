/*
 * Validates the shape of one loaded reference table before a store accepts it, and hands out the
 * logger those stores share. The checks run in a fixed order and the first fault ends them, so a
 * caller sees one error at a time.
 */
#include "scripthost/refer_tables.h"

#include <memory>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/logger.h"

namespace qv::scripthost {

absl::Status referTable::check() const {
  if (TableName.empty()) {
    return absl::InvalidArgumentError(
        absl::StrCat("table: \"", TableName, "\", error: empty table name"));
  }
  // Must precede the type loop below, which indexes ColumnType by column position.
  if (ColumnName.size() != ColumnType.size()) {
    return absl::InvalidArgumentError(absl::StrCat(
        "table: ", TableName, ", error: len(table.ColumnName) != len(table.ColumnType)"));
  }
  // A table without rows passes. With two columns, a row of one or three values is refused, so a
  // store can pair each cell with its column by index.
  for (size_t i = 0; i < RowData.size(); ++i) {
    if (RowData[i].size() != ColumnName.size()) {
      return absl::InvalidArgumentError(absl::StrCat("table: ", TableName, ", col: ", i,
                                                     ", error: len(table.ColumnName) != "
                                                     "len(table.RowData[",
                                                     i, "])"));
    }
  }
  for (size_t i = 0; i < ColumnName.size(); ++i) {
    if (ColumnName[i].empty()) {
      return absl::InvalidArgumentError(absl::StrCat("table: ", TableName, ", column: [",
                                                     absl::StrJoin(ColumnName, " "),
                                                     "], index: ", i, ", value: \"\""));
    }
  }
  for (size_t i = 0; i < ColumnName.size(); ++i) {
    const std::string& t = ColumnType[i];
    if (t != "int" && t != "bool" && t != "float" && t != "string") {
      return absl::InvalidArgumentError(absl::StrCat(
          "table: ", TableName, ", unsupported column type: ", ColumnName[i], " -> ", t));
    }
  }
  return absl::OkStatus();
}

// The static pointer keeps the logger alive, so the returned reference outlasts the call.
base::Logger& ReferTableLogger() {
  static const std::shared_ptr<base::Logger> log = base::SLogger("refer-table");
  return *log;
}

}  // namespace qv::scripthost
