/*
 * Takes a parsed point apart, rebuilds it with the writer, parses the written text and compares
 * the result with the original. CheckRoundTrip stops at the first step that fails or part that
 * differs and reports it as an internal error, in most cases with the text that caused it.
 * DescribeFields serves only those messages.
 */
#pragma once
// For tests and the fuzz target: a parsed point must come back unchanged
// through the writer and the parser again (same name, tags, fields and time),
// so that what the agent accepts it can also send on.

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "point/lineproto/parser.h"
#include "point/lineproto/writer.h"

namespace qv::point::lineproto {

// The number in parentheses is the index of the variant's active alternative, so a change of kind
// shows up even where two values print alike. A field that cannot be written appears as its key
// with "=?".
inline std::string DescribeFields(const Fields& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    std::string item;
    if (!AppendField(item, k, v).ok()) item = k + "=?";
    absl::StrAppend(&out, out.empty() ? "" : ",", item, "(", v.index(), ")");
  }
  return out;
}

// OK when p survives parse, write, parse; otherwise what changed.
inline absl::Status CheckRoundTrip(Point& p) {
  absl::StatusOr<Fields*> fields = p.Fields();
  if (!fields.ok()) {
    return absl::InternalError(
        absl::StrCat("accepted point whose fields do not read: ", fields.status().message()));
  }
  if ((*fields)->empty()) return absl::InternalError("accepted point without usable fields");
  const std::string name = p.Name();
  const Tags tags = p.Tags();
  // Built from the parts read out of p, not from its text, so the writer has to produce all
  // escapes and suffixes anew.
  absl::StatusOr<Point> written = NewPoint(name, tags, **fields, p.Time());
  if (!written.ok()) {
    return absl::InternalError(
        absl::StrCat("the writer refuses the point: ", written.status().message()));
  }
  const std::string text = written->String();
  std::vector<Point> again;
  absl::Status s = ParsePointsWithPrecision(text, p.Time(), "ns", &again);
  // The count matters even with a good status: text that reads as two lines would give two points.
  if (!s.ok() || again.size() != 1) {
    return absl::InternalError(absl::StrCat("written text \"", text, "\" does not read back: ",
                                            s.message(), " (", again.size(), " points)"));
  }
  Point& back = again[0];
  if (back.Name() != name) {
    return absl::InternalError(absl::StrCat("name \"", name, "\" came back as \"", back.Name(),
                                            "\" through \"", text, "\""));
  }
  if (back.Tags() != tags) {
    return absl::InternalError(absl::StrCat("tags ", TagsString(tags), " came back as ",
                                            TagsString(back.Tags()), " through \"", text, "\""));
  }
  absl::StatusOr<Fields*> back_fields = back.Fields();
  // The status is tested first, because dereferencing a failed StatusOr ends the program. The
  // first star unwraps the StatusOr and the second follows the pointer, so contents are compared,
  // not addresses.
  if (!back_fields.ok() || **back_fields != **fields) {
    return absl::InternalError(absl::StrCat("fields ", DescribeFields(**fields), " came back as ",
                                            back_fields.ok()
                                                ? DescribeFields(**back_fields)
                                                : std::string(back_fields.status().message()),
                                            " through \"", text, "\""));
  }
  if (back.UnixNano() != p.UnixNano()) {
    return absl::InternalError(absl::StrCat("time ", p.UnixNano(), " came back as ",
                                            back.UnixNano(), " through \"", text, "\""));
  }
  return absl::OkStatus();
}

}  // namespace qv::point::lineproto
