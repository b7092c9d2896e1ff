/*
 * Runs one table of formats, arguments and expected texts through GoSprintf and compares each
 * result in a single loop.
 */
#include "gotext/go_fmt.h"

#include <gtest/gtest.h>

#include <limits>

namespace qv::gotext {
namespace {

// FmtValue has no factory for lists, so this sets the kind and the elements by hand; both are
// needed, since the printer picks its branch by kind alone.
FmtValue List(std::vector<FmtValue> items) {
  FmtValue v;
  v.kind = FmtValue::Kind::kList;
  v.list = std::move(items);
  return v;
}

// The script-value cases are compared with Go through the strfmt built-in;
// these cover what scripts cannot write.
TEST(GoSprintf, Basics) {
  using V = FmtValue;
  // The row with the width of eight nines shows a chain: the width is refused and the rest of the
  // format goes with it, so no verb is found, and the unread argument is reported as extra.
  struct Case {
    std::string format;
    std::vector<FmtValue> args;
    std::string want;
  } cases[] = {
      {"%d items", {V::Int(3)}, "3 items"},
      {"%s=%q", {V::String("k"), V::String("a\"b")}, "k=\"a\\\"b\""},
      {"%v", {V::Float(1e6)}, "1e+06"},
      {"%v", {V::Float(std::numeric_limits<double>::infinity())}, "+Inf"},
      {"%5.1f|%-6v|",
       {V::Float(-std::numeric_limits<double>::quiet_NaN()), V::Bool(true)},
       "  NaN|true  |"},
      {"%d", {V::Int(std::numeric_limits<int64_t>::min())}, "-9223372036854775808"},
      {"%x", {V::String(std::string("\x00\xff", 2))}, "00ff"},
      {"%v", {List({V::Int(1), V::Nil(), List({})})}, "[1 <nil> []]"},
      {"%[2]d %[1]d", {V::Int(1), V::Int(2)}, "2 1"},
      {"%[3]d", {V::Int(1)}, "%!d(BADINDEX)"},
      {"%99999999d", {V::Int(1)}, "%!(NOVERB)%!(EXTRA int64=1)"},
      {"%.*d", {V::Int(-1), V::Int(5)}, "%!(BADPREC)5"},
      {"%-*d|", {V::Int(3), V::Int(5)}, "5  |"},
      {"%c%c", {V::Int(0x4F60), V::Int(-1)}, "你\uFFFD"},
      {"%s", {V::String("\xff")}, "\xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(GoSprintf(c.format, c.args), c.want) << c.format;
}

}  // namespace
}  // namespace qv::gotext
