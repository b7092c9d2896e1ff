/*
 * Checks the point-editing built-ins, together with cast and strfmt, by running small scripts and
 * comparing the resulting point with an expected dump. Argument shapes are tested without a run,
 * by matching the message and the piece of source it is placed at. The run tests are tables of
 * script, starting entries and result, several of them fed through one shared helper. The
 * remaining tests make sure that an error in evaluation, or a container whose text would be too
 * large, leaves the point as it was.
 */
#include "gtest/gtest.h"
#include "scripthost/fn_edit.h"
#include "scripthost/test_edit.h"

namespace qv::scripthost::edit {
namespace {

TEST(EditCheck, PointEditingArgumentShapes) {
  const std::string kKeyKind = "expect StringLiteral or Identifier or AttrExpr, got ";
  // Each row holds the script, the source text the error should point at, and the message. Arity
  // errors point at the function's name, while an argument of the wrong kind is itself the target.
  testing::ExpectCheckErrors({
      {"add_key()", "add_key", "func add_key expected 1 or 2 args"},
      {"add_key(a, 1, 2)", "add_key", "func add_key expected 1 or 2 args"},
      {"add_key(1, 2)", "1", kKeyKind + "IntLiteral"},
      {"drop_key(a, b)", "drop_key", "func drop_key expected 1 args"},
      {"drop_key([a])", "[", kKeyKind + "ListLiteral"},
      {"get_key()", "get_key", "func get_key expected 1 args"},
      {"nullif(a)", "nullif", "func nullif expected 2 args"},
      {"nullif(1.5, 2)", "1.5", kKeyKind + "FloatLiteral"},
      {"rename(a)", "rename", "func rename expected 2 args"},
      {"rename(b, \"a\")", "\"a\"", "param key expect Identifier or AttrExpr, got `StringLiteral'"},
      {"set_tag()", "set_tag", "func `set_tag' expected 1 or 2 args"},
      {"set_tag(a, 1)", "1", "param type expect StringLiteral, got `IntLiteral'"},
      {"set_measurement(a, 1)", "1", "param type expect BoolLiteral, got `IntLiteral'"},
      {"set_measurement(a, b, c)", "set_measurement", "func `set_measurement' expected 1 or 2 args"},
      {"pt_name(a, b)", "pt_name", "func `pt_name' can have at most one parameter"},
      {"cast(x)", "cast", "func `cast' expected 2 args"},
      {"cast(x, y)", "y", "param type expect StringLiteral, got `Identifier'"},
      {"cast(x, \"Int\")", "\"Int\"", "unsupported data type: Int"},
      {"cast(1, \"int\")", "1", kKeyKind + "IntLiteral"},
      {"setopt(false)", "false", "must be a named parameter"},
      {"setopt(status_mapping = true, false)", "false", "must be a named parameter"},
      {"setopt(mapping = false)", "setopt", "argument mapping does not exist"},
  });
  // Accepted on purpose: drop, exit and drop_origin_data ignore their arguments, and set_tag and
  // rename take an attribute expression as second argument.
  for (const char* ok : {"drop(1, 2)", "exit(x)", "drop_origin_data(a)", "pt_name()", "setopt()",
                         "cast(a.b, \"string\")", "set_tag(a, b.c)", "rename(a, b.c)"}) {
    EXPECT_EQ(testing::CheckError(ok), "") << ok;
  }
}

struct RunRow {
  std::string name;
  std::string script;
  std::vector<point::FieldRef> entries;
  std::string after;  // the point's entries afterwards
};

// Expects each script to run without an error, so scripts that are meant to fail need their own
// test.
void ExpectRuns(const std::vector<RunRow>& rows) {
  for (const RunRow& r : rows) {
    // Adds the row's name and script to a failure message, since the assertions sit in a shared
    // loop.
    SCOPED_TRACE(r.name + ": " + r.script);
    auto ran = RunText(r.script, r.entries);
    EXPECT_EQ(ran.error, "");
    EXPECT_EQ(ran.dump, r.after);
  }
}

TEST(EditRun, AddKeyDropAndGetKey) {
  // The first two rows differ only in the variable, which wins over the point's value when it is
  // set. `_` stands for `message` in both add_key and drop_key.
  ExpectRuns({
      {"variable first", "city = \"x\"\nadd_key(city)", {Fld("city", "c")}, "city=s:x"},
      {"point value", "add_key(city)", {Fld("city", "c")}, "city=s:c"},
      {"nothing to read", "add_key(city)", {}, ""},
      {"value argument", "add_key(k, 1 + 1)", {}, "k=i:2"},
      {"alias", "add_key(_, \"m\")", {Fld("message", "x")}, "message=s:m"},
      {"an existing tag stays a tag", "add_key(t, 5)", {Tag("t", "a")}, "#t=s:5"},
      {"drop_key", "drop_key(a)\ndrop_key(missing)", {Fld("a", 1), Fld("b", 2)}, "b=i:2"},
      {"drop_key alias", "drop_key(_)", {Fld("message", "x"), Fld("b", 2)}, "b=i:2"},
      {"drop_origin_data", "drop_origin_data()", {Fld("message", "x"), Fld("b", 2)}, "b=i:2"},
      {"get_key ignores variables", "city = \"x\"\nv = get_key(city)\nadd_key(out, v)",
       {Fld("city", "c")}, "city=s:c out=s:c"},
      {"get_key of nothing is nil", "v = get_key(\"city\")\nif v == nil { add_key(none, true) }",
       {}, "none=b:true"},
      {"exit keeps earlier changes", "add_key(a, 1)\nif true {\n  exit()\n}\nadd_key(b, 2)", {},
       "a=i:1"},
  });
  // The script goes on after drop() and stops at exit(), so `b` is never added: the point is
  // marked dropped and its dump is empty.
  auto dropped = RunText("drop()\nexit()\nadd_key(b, 2)");
  EXPECT_TRUE(dropped.pt->Dropped());
  EXPECT_EQ(dropped.dump, "");
}

TEST(EditRun, NullIfRenameAndTags) {
  // The nullif rows show that a number matches only its own type, and that an identifier is
  // compared as nil even when both keys hold 1. `rename(a, a)` must keep the key and not delete
  // it. set_tag without a value turns an existing field into a tag, and an absent key into an
  // empty one.
  ExpectRuns({
      {"int equals int", "nullif(code, 200)", {Fld("code", int64_t{200})}, ""},
      {"float is not int", "nullif(code, 200)", {Fld("code", 200.0)}, "code=f:200"},
      {"text is not int", "nullif(code, 200)", {Fld("code", "200")}, "code=s:200"},
      {"text literal", "nullif(code, \"200\")", {Fld("code", "200")}, ""},
      {"identifier compares with nil", "nullif(code, other)",
       {Fld("code", int64_t{1}), Fld("other", int64_t{1})}, "code=i:1 other=i:1"},
      {"nil variable with identifier", "code = nil\nnullif(code, other)", {Fld("code", 1)}, ""},
      {"missing key", "nullif(code, 1)", {Fld("x", 1)}, "x=i:1"},
      {"rename", "rename(new, old)", {Fld("old", 1)}, "new=i:1"},
      {"rename onto itself", "rename(a, a)", {Fld("a", 1)}, "a=i:1"},
      {"rename of nothing", "rename(b, missing)", {Fld("a", 1)}, "a=i:1"},
      {"set_tag from the key", "set_tag(city)", {Fld("city", "c")}, "#city=s:c"},
      {"set_tag of nothing is empty", "set_tag(city)", {}, "#city=s:"},
      {"set_tag value", "set_tag(t, \"v\")", {}, "#t=s:v"},
      {"set_tag variable", "v = \"x\"\nset_tag(t, v)", {}, "#t=s:x"},
  });
}

TEST(EditRun, NamesAndMeasurement) {
  struct Row {
    std::string script;
    std::vector<point::FieldRef> entries;
    std::string name;   // the point's name afterwards
    std::string after;  // its entries
  };
  // The starting name is `m`, as the rows that set no name show. A string literal never deletes a
  // key, even one called `nginx`. In the third row the name comes from the variable, yet the
  // point's `svc` is what gets deleted. An empty string is a valid new name, while a number is
  // ignored.
  const Row rows[] = {
      {"set_measurement(\"nginx\", true)", {Fld("nginx", 1)}, "nginx", "nginx=i:1"},
      {"set_measurement(svc, true)", {Fld("svc", "web"), Fld("a", 1)}, "web", "a=i:1"},
      {"svc = \"v\"\nset_measurement(svc, true)", {Fld("svc", "web")}, "v", ""},
      {"set_measurement(svc)", {Fld("svc", "web")}, "web", "svc=s:web"},
      {"set_measurement(count)", {Fld("count", 3)}, "m", "count=i:3"},
      {"set_measurement(count, true)", {Fld("count", 3)}, "m", ""},
      {"n = pt_name(\"\")\nadd_key(n, n)", {}, "", "n=s:"},
      {"n = pt_name(1)\nadd_key(n, n)", {}, "m", "n=s:m"},
      {"n = pt_name()\nadd_key(n, n)", {}, "m", "n=s:m"},
      {"pt_name(\"x\")", {}, "x", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.script);
    auto ran = RunText(r.script, r.entries);
    EXPECT_EQ(ran.error, "");
    EXPECT_EQ(ran.pt->GetPtName(), r.name);
    EXPECT_EQ(ran.dump, r.after);
  }
}

TEST(EditRun, Cast) {
  struct Row {
    point::FieldRef in;
    std::string type;
    std::string after;
  };
  // Text is read as a number and cut toward zero, so "-3.7" gives -3, and unreadable text or NaN
  // gives 0. The value 1e300 is held at the largest 64-bit integer. An integer cast to int loses
  // precision above 2^53: 9007199254740993 comes back as 9007199254740992, the nearest double. For
  // bool, "T" and "True" count as true but "yes" does not.
  const Row rows[] = {
      {Fld("x", "3.7"), "int", "x=i:3"},
      {Fld("x", "-3.7"), "int", "x=i:-3"},
      {Fld("x", "abc"), "int", "x=i:0"},
      {Fld("x", true), "int", "x=i:1"},
      {Fld("x", 1e300), "int", "x=i:9223372036854775807"},
      {Fld("x", "NaN"), "int", "x=i:0"},
      {Fld("x", int64_t{9007199254740993}), "int", "x=i:9007199254740992"},
      {Fld("x", "abc"), "float", "x=f:0"},
      {Fld("x", "1.5e3"), "float", "x=f:1500"},
      {Fld("x", false), "float", "x=f:0"},
      {Fld("x", 1.5), "str", "x=s:1.5"},
      {Fld("x", 2.0), "string", "x=s:2"},
      {Fld("x", 1e21), "str", "x=s:1000000000000000000000"},
      {Fld("x", int64_t{-7}), "str", "x=s:-7"},
      {Fld("x", true), "str", "x=s:true"},
      {Fld("x", "T"), "bool", "x=b:true"},
      {Fld("x", "True"), "bool", "x=b:true"},
      {Fld("x", "yes"), "bool", "x=b:false"},
      {Fld("x", 0.5), "bool", "x=b:true"},
      {Fld("x", int64_t{0}), "bool", "x=b:false"},
      {Tag("x", "5"), "int", "#x=s:5"},  // a tag stays a tag (as text)
  };
  for (const Row& r : rows) {
    const std::string script = "cast(x, \"" + r.type + "\")";
    SCOPED_TRACE(script + " on " + testing::DumpField(*r.in));
    auto ran = RunText(script, {r.in});
    EXPECT_EQ(ran.error, "");
    EXPECT_EQ(ran.dump, r.after);
  }
  // cast also reads a variable before the point. Lists and maps have no scalar form, so they give
  // empty text or false, and a key with no value adds nothing.
  ExpectRuns({
      {"variable first", "x = \"7\"\ncast(x, \"int\")", {Fld("x", "1")}, "x=i:7"},
      {"list gives empty text", "x = [1]\ncast(x, \"str\")", {}, "x=s:"},
      {"map gives false", "x = {\"a\": 1}\ncast(x, \"bool\")", {}, "x=b:false"},
      {"nothing to cast", "cast(x, \"int\")", {Fld("y", 1)}, "y=i:1"},
  });
}

TEST(EditRun, EvaluationErrorsStopAndKeepThePoint) {
  struct Row {
    std::string script;
    std::string at;
  };
  // 1 + "a" fails in the interpreter; the built-ins hand the error on.
  const Row rows[] = {
      {"add_key(k, 1 + \"a\")", "+"},
      {"setopt(status_mapping = x[1])", "x[1]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.script);
    auto ran = RunText(r.script, {Fld("k", 1), Fld("x", "s")});
    EXPECT_EQ(ran.error.substr(0, ran.error.find(':', 2)), PosOf(r.script, r.at)) << ran.error;
    EXPECT_EQ(ran.dump, "k=i:1 x=s:s");
  }
}

// Doubling a container 34 times costs 34 values, but its text form would be
// far past the string bound (each leaf holds a 4 KiB text): writing it out
// stops at the bound with a run error, and the point keeps what it had.
TEST(EditRun, TextFormsOfSharedContainersAreBounded) {
  // Twelve doublings of a one-character text give 2^12 = 4096 characters.
  const std::string kLeaf = "s = \"x\"\nfor i = 0; i < 12; i += 1 { s = s + s }\n";
  // Each append adds the list to itself as one nested element, which doubles the leaves in the
  // text but stores only a reference. After 34 rounds that is 2^34 leaves of 4 KiB, or 2^46 bytes
  // if written out.
  const std::string kLists = kLeaf + "a = [s]\nfor i = 0; i < 34; i += 1 { a = append(a, a) }\n";
  const std::string kMaps =
      kLeaf + "a = {\"k\": s}\nfor i = 0; i < 34; i += 1 { a = {\"l\": a, \"r\": a} }\n";
  // The rows cover lists and maps, a value given as argument and one read from a variable by the
  // one-argument add_key, and formatting through strfmt.
  const struct {
    std::string script;
    std::string call;
  } rows[] = {
      {kLists + "add_key(x, a)", "add_key"},
      {kMaps + "set_tag(x, a)", "set_tag"},
      {kMaps + "x = a\nadd_key(x)", "add_key"},
      {kLists + "strfmt(x, \"%v\", a)", "strfmt"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.script);
    auto ran = RunText(r.script, {Fld("k", 1)});
    // The error is placed at the name of the call that needed the text, not at the loop that built
    // the container.
    EXPECT_EQ(ran.error, PosOf(r.script, r.call) + ": string too long");
    EXPECT_EQ(ran.dump, "k=i:1");
  }
  // Below the bound the text is written as before.
  EXPECT_EQ(RunText("a = [1]\na = append(a, a)\nadd_key(x, a)").dump, "x=s:[1,[1]]");
}

}  // namespace
}  // namespace qv::scripthost::edit
