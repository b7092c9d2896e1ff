/*
 * Runs short scripts through the typed key built-ins and compares the point they leave behind with
 * an expected dump. In a dump, `#` marks a tag and the letter before the colon gives the type,
 * such as `i` for an integer or `s` for text. One test covers reads, writes, deletes and listings,
 * another covers argument errors both before and during a run. The last one repeats the work,
 * mixed with the older built-ins, on a point built from plain maps.
 */
#include "gtest/gtest.h"
#include "scripthost/fn_edit.h"
#include "scripthost/test_edit.h"

namespace qv::scripthost::edit {
namespace {

TEST(EditKvs, ReadWriteDeleteList) {
  struct Row {
    std::string script;
    std::vector<point::FieldRef> entries;
    std::string after;
  };
  // Some rows pin less obvious rules. A variable `a = 5` does not hide the point's own `a`. `_`
  // reads and deletes `message`, yet writing to `_` creates a key of that name. A key first
  // written as a tag stays a tag and holds text, so a later 2 reads back as `#host=s:2`. Key names
  // come out with tags first and then sorted fields: b, t, a gives t, a, b.
  const Row rows[] = {
      {"add_key(out, pt_kvs_get(\"a\"))", {Fld("a", 1)}, "a=i:1 out=i:1"},
      {"a = 5\nadd_key(out, pt_kvs_get(\"a\"))", {Fld("a", 1)}, "a=i:1 out=i:1"},
      {"v = pt_kvs_get(\"missing\")\nif v == nil { add_key(none, true) }", {}, "none=b:true"},
      {"pt_kvs_get(\"_\")\nadd_key(out, pt_kvs_get(\"_\"))", {Fld("message", "m")},
       "message=s:m out=s:m"},
      // Lists: text by default, a list with raw = true.
      {"pt_kvs_set(\"nums\", [1, 2], raw = true)\nadd_key(t, pt_kvs_get(\"nums\"))\n"
       "l = pt_kvs_get(\"nums\", raw = true)\nadd_key(first, l[0])",
       {}, "nums=A:[1,2] t=s:[1,2] first=i:1"},
      {"pt_kvs_set(\"obj\", {\"a\": 1})", {}, "obj=s:{\"a\":1}"},
      {"pt_kvs_set(\"obj\", {\"a\": 1}, raw = true)", {}, "obj=A:{\"a\":1}"},
      {"pt_kvs_set(\"host\", 1, as_tag = true)\npt_kvs_set(\"host\", 2)", {}, "#host=s:2"},
      {"pt_kvs_set(\"k\", nil)", {}, "k=-:"},
      {"add_key(ok, pt_kvs_set(\"k\", 1.5))", {}, "k=f:1.5 ok=b:true"},
      {"pt_kvs_set(\"_\", \"x\")", {Fld("message", "m")}, "message=s:m _=s:x"},
      {"pt_kvs_del(\"_\")\npt_kvs_del(\"missing\")", {Fld("message", "m"), Fld("a", 1)}, "a=i:1"},
      {"pt_kvs_set(\"keys\", pt_kvs_keys())", {Fld("b", 1), Tag("t", "x"), Fld("a", 2)},
       "b=i:1 #t=s:x a=i:2 keys=s:[\"t\",\"a\",\"b\"]"},
      {"pt_kvs_set(\"keys\", pt_kvs_keys(tags = false, fields = false))", {Tag("t", "x")},
       "#t=s:x keys=s:[]"},
      {"pt_kvs_set(\"keys\", pt_kvs_keys(fields = false))", {Fld("b", 1), Tag("t", "x")},
       "b=i:1 #t=s:x keys=s:[\"t\"]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.script);
    auto ran = RunText(r.script, r.entries);
    EXPECT_EQ(ran.error, "");
    EXPECT_EQ(ran.dump, r.after);
  }
}

TEST(EditKvs, TypesAreChecked) {
  // A literal of the wrong kind is caught before the run and placed at the argument, column 12. A
  // missing parameter has no position of its own, so the call's name at 1:1 is used.
  EXPECT_EQ(testing::CheckError("pt_kvs_get(1)"), "1:12: unexpected data type");
  EXPECT_EQ(testing::CheckError("pt_kvs_set(value = 1)"),
            "1:1: missing required parameter `name`");
  // The type of a variable is known only at run time, so this passes the check and fails on the
  // third line. The write on the second line has already happened and is kept.
  auto ran = RunText("n = 1\npt_kvs_set(\"a\", 1)\npt_kvs_get(n)", {Fld("x", 1)});
  EXPECT_EQ(ran.error, "3:12: parameter name: type not match");
  EXPECT_EQ(ran.dump, "x=i:1 a=i:1");
}

}  // namespace
}  // namespace qv::scripthost::edit

namespace qv::scripthost::edit {
namespace {

// The map-based point offers the same operations: the built-ins behave alike.
TEST(EditKvs, OnAMapBasedPoint) {
  auto c = testing::CompileWith(
      DefaultRegistry(),
      "add_key(a, 1)\nset_tag(t, \"v\")\nrename(b, old)\nrename(c, missing)\ndrop_key(gone)\n"
      "pt_kvs_set(\"keys\", pt_kvs_keys())\npt_name(\"n2\")\ncast(num, \"int\")");
  // The script is dereferenced below, so a failed compile must stop the test here.
  ASSERT_NE(c.script, nullptr) << c.error;
  auto pt = NewPlPoint(point::Category::kLogging, "n", {{"host", "h"}},
                       {{"old", int64_t{1}}, {"gone", "x"}, {"num", "4.5"}}, absl::FromUnixNanos(1));
  ASSERT_EQ(c.script->Run(pt.get()), nullptr);
  EXPECT_EQ(pt->GetPtName(), "n2");
  EXPECT_EQ(pt->Tags(), (std::map<std::string, std::string>{{"host", "h"}, {"t", "v"}}));
  // `gone` was dropped, `old` became `b`, and renaming the absent `missing` created no `c`. `keys`
  // was listed before it was stored, and the cast turned "4.5" into 4.
  EXPECT_EQ(pt->Fields(), (point::PlainMap{{"a", int64_t{1}},
                                           {"b", int64_t{1}},
                                           {"keys", R"(["host","t","a","b","num"])"},
                                           {"num", int64_t{4}}}));
}

}  // namespace
}  // namespace qv::scripthost::edit
