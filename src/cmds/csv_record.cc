/*
 * Reads the first record of a CSV text into its fields and ignores what follows it. One index
 * walks the text; each turn of the outer loop reads one quoted or bare field, then returns at the
 * record's end or steps over a comma. Errors give the line and column where reading stopped.
 */
#include "cmds/csv_record.h"

#include "absl/strings/str_format.h"

namespace qv::cmds {
namespace {

absl::Status ParseError(int start_line, int line, size_t column, std::string_view what) {
  // The lines differ once a quoted field has run past a line feed.
  if (start_line != line) {
    return absl::InvalidArgumentError(
        absl::StrFormat("record on line %d; parse error on line %d, column %d: %s", start_line,
                        line, column, what));
  }
  return absl::InvalidArgumentError(
      absl::StrFormat("parse error on line %d, column %d: %s", line, column, what));
}

constexpr std::string_view kBareQuote = "bare \" in non-quoted field";
constexpr std::string_view kQuote = "extraneous or missing \" in quoted-field";

}  // namespace

absl::StatusOr<std::vector<std::string>> ReadCsvRecord(std::string_view text) {
  std::vector<std::string> fields;
  if (text.empty()) return fields;
  int line = 1;
  size_t line_start = 0;  // offset of the current line, for 1-based columns
  size_t i = 0;
  // Columns count bytes, not characters.
  auto column = [&](size_t at) { return at - line_start + 1; };
  auto at_record_end = [&](size_t at) {
    return at >= text.size() || text[at] == '\n' ||
           (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n');
  };
  for (;;) {
    std::string field;
    if (i < text.size() && text[i] == '"') {
      ++i;
      for (;;) {
        if (i >= text.size()) return ParseError(1, line, column(i), kQuote);
        char c = text[i];
        if (c == '"') {
          // A doubled quote stands for one: "a""b" is read as a"b.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        // Skips the carriage return, so a CRLF inside quotes is stored as a line feed alone.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
          ++i;
          continue;
        }
        field += c;
        ++i;
        if (c == '\n') ++line, line_start = i;
      }
      // "a"b fails here at column 4.
      if (!at_record_end(i) && text[i] != ',') return ParseError(1, line, column(i), kQuote);
    } else {
      size_t end = i;
      while (!at_record_end(end) && text[end] != ',') {
        if (text[end] == '"') return ParseError(1, line, column(end), kBareQuote);
        ++end;
      }
      field.assign(text.substr(i, end - i));
      i = end;
    }
    fields.push_back(std::move(field));
    if (at_record_end(i)) return fields;
    // After a trailing comma the loop reads one more, empty field: a, gives two fields.
    ++i;  // the comma
  }
}

}  // namespace qv::cmds
