#pragma once
// Module gotext: Go's text forms, byte for byte, for what peers and users
// compare with a Go program's output: fmt verbs, strconv, durations, JSON
// reading and gjson paths, text templates, Unicode case and classes, Go's
// regexp over RE2, strings helpers. The float, quoting and UTF-8 forms and the
// JSON writer stay in base, whose log lines are written with them. Depends on
// base and third-party libraries only.
//
// Go's fmt.Sprintf over a small value model (nil, bool, int64, float64,
// string, lists and string-keyed maps), so that messages and the script
// built-in strfmt print values, flags, widths and precisions exactly as Go
// does, in-line markers included: "%!d(string=abc)" for a verb that does not
// suit its value, "%!v(MISSING)", "%!(EXTRA int64=2)", "%!(NOVERB)",
// "%!(BADWIDTH)", "%!(BADPREC)", "%!v(BADINDEX)".
//
// Lists print as their elements between brackets separated by blanks, maps
// as "map[" key:value pairs in key order "]", the verb applied to each
// element. Types in markers and %T are the Go types such values have
// ("int64", "float64", "string", "bool", "[]interface {}",
// "map[string]interface {}"). Not covered: %#v (Go syntax) and %+q (ASCII
// quoting), which print as %v and %q; %p, which is a bad verb here.
//
// Widths and precisions of eight digits or more are refused as Go refuses them, so the
// output stays bounded by the format's length times that limit.

#include <string>
#include <string_view>
#include <vector>

namespace qv::gotext {

struct FmtEntry;

struct FmtValue {
  enum class Kind { kNil, kBool, kInt, kFloat, kString, kList, kMap };
  Kind kind = Kind::kNil;
  bool b = false;
  int64_t i = 0;
  double f = 0;
  std::string s;
  std::vector<FmtValue> list;
  std::vector<FmtEntry> map;  // in key order

  static FmtValue Nil();
  static FmtValue Bool(bool v);
  static FmtValue Int(int64_t v);
  static FmtValue Float(double v);
  static FmtValue String(std::string v);
};

struct FmtEntry {
  std::string key;
  FmtValue value;
};

std::string GoSprintf(std::string_view format, const std::vector<FmtValue>& args);

}  // namespace qv::gotext
