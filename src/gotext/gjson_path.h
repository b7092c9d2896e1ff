#pragma once
// JSON path queries in the dotted syntax of the gjson family of engines, run
// over the raw text without decoding the whole document: member names joined
// by "."; "\" takes the next character as it is (so "a\.b" names the member
// "a.b"); "*" (any run) and "?" (one character) are wildcards in a name; on an
// array a decimal name is an element's position and a final "#" its length.
// The first member whose name matches is taken.
//
// Not supported, and so finding nothing: "#" followed by more path, queries
// "#(...)", modifiers "@...", multipaths "[...]" / "{...}" and pipes "|".
// Text that is not JSON where the walk passes also finds nothing.

#include <string>
#include <string_view>

namespace qv::gotext {

struct GJsonResult {
  enum class Kind { kMissing, kNull, kFalse, kTrue, kNumber, kString, kJSON };
  Kind kind = Kind::kMissing;
  std::string_view raw;  // the value as written in the document
  std::string str;       // kString: the text, escapes decoded
  double num = 0;        // kNumber
};

GJsonResult GJsonGet(std::string_view json, std::string_view path);

}  // namespace qv::gotext
