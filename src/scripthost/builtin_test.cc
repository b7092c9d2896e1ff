#include "scripthost/builtin.h"

#include "absl/strings/str_join.h"
#include "gtest/gtest.h"
#include "scripthost/helpers.h"
#include "scripthost/test_builtins.h"
#include "scripthost/test_points.h"

namespace qv::scripthost {
namespace {

using script::DType;
using script::Value;
using testing::CompileWith;
using testing::PosOf;
using testing::ValText;

// A required parameter: Optional and VariableP stay false and DefaultVal stays empty, so a typed
// call that omits it fails the check with "missing required parameter".
std::shared_ptr<const Param> P(std::string name, std::vector<DType> types) {
  auto p = std::make_shared<Param>();
  p->Name = std::move(name);
  p->Type = std::move(types);
  return p;
}
// The default is not compared with the accepted kinds here; ConstructionErrors relies on that to
// build defaults which NewFunc must refuse.
std::shared_ptr<const Param> Opt(std::string name, std::vector<DType> types, Value def) {
  auto p = std::make_shared<Param>();
  p->Name = std::move(name);
  p->Type = std::move(types);
  p->Optional = true;
  p->DefaultVal = [def] { return def; };
  return p;
}
// Optional stays false: the list default alone lets a call leave a variadic parameter out, as in
// vsum(1), which binds rest to an empty list. The list is made inside the lambda, so each call of
// DefaultVal gives a new one instead of one shared between runs.
std::shared_ptr<const Param> Var(std::string name, std::vector<DType> types) {
  auto p = std::make_shared<Param>();
  p->Name = std::move(name);
  p->Type = std::move(types);
  p->VariableP = true;
  p->DefaultVal = [] { return Value{script::NewList(), DType::kList}; };
  return p;
}

// A body that writes its arguments' texts, joined by ",", to the field "out".
FnCall Echo() {
  // Each text carries the kind as well as the value, as in int:1 or str:1, so a value bound with
  // the wrong type shows up in the comparison.
  return [](script::Task& t, const script::CallExpr&, std::vector<Value>& args) -> ErrPtr {
    std::vector<std::string> texts;
    for (const Value& a : args) texts.push_back(ValText(a));
    addKey2PtWithVal(t.InData(), "out", absl::StrJoin(texts, ","), DType::kStr, 0);
    return nullptr;
  };
}

// Test stand-ins shaped like the typed built-ins, and an old-style one.
const Registry& TestRegistry() {
  // Built by the first test that asks for it, then shared and never deleted, so the returned
  // reference holds until the process ends. The EXPECT checks inside report in whichever test
  // comes first.
  static const Registry* reg = [] {
    auto* r = new Registry();
    const Value kFalse{false, DType::kBool}, kTrue{true, DType::kBool};
    const std::vector<DType> kAny = {DType::kBool, DType::kInt, DType::kFloat, DType::kStr,
                                     DType::kList, DType::kMap, DType::kNil};
    auto add = [&](std::string name, std::vector<std::shared_ptr<const Param>> params) {
      auto f = NewFunc(name, std::move(params), Echo());
      EXPECT_TRUE(f.ok()) << f.status();
      EXPECT_TRUE(r->AddTyped(*f, {"fn " + name + "()"}, {"fn " + name + "()"}, {"Other"}).ok());
    };
    add("hash", {P("text", {DType::kStr}), P("method", {DType::kStr})});
    add("pt_kvs_get", {P("name", {DType::kStr}), Opt("raw", {DType::kBool}, kFalse)});
    add("pt_kvs_set", {P("name", {DType::kStr}), P("value", kAny),
                       Opt("as_tag", {DType::kBool}, kFalse), Opt("raw", {DType::kBool}, kFalse)});
    add("pt_kvs_keys", {Opt("tags", {DType::kBool}, kTrue), Opt("fields", {DType::kBool}, kTrue)});
    add("slice_string",
        {P("name", {DType::kStr}), P("start", {DType::kInt}), P("end", {DType::kInt})});
    add("vsum", {P("first", {DType::kInt}), Var("rest", {DType::kInt})});
    Builtin gjson;
    gjson.name = "gjson";
    // Only the first two names are required. On success Param holds three slots, so gjson(a, 'p')
    // leaves the third one null. The status has no position, so it is turned into an error at the
    // call's name.
    gjson.check = [](script::Task& t, script::CallExpr& c) -> ErrPtr {
      absl::Status st = normalizeFuncArgsDeprecated(c, {"input", "json_path", "key_name"}, 2);
      return st.ok() ? nullptr : ErrAtName(t, c, std::string(st.message()));
    };
    // Prints the nodes without evaluating them, so a and k need not be variables of the script. A
    // null slot becomes "-", which keeps the slot count visible in the output.
    gjson.call = [](script::Task& t, const script::CallExpr& c) -> ErrPtr {
      std::vector<std::string> texts;
      for (const script::Node* n : c.Param) texts.push_back(n ? script::String(n) : "-");
      addKey2PtWithVal(t.InData(), "out", absl::StrJoin(texts, ","), DType::kStr, 0);
      return nullptr;
    };
    EXPECT_TRUE(r->Add(gjson).ok());
    Builtin ret;  // appends each argument
    ret.name = "ret";
    ret.documented = false;
    ret.check = [](script::Task&, script::CallExpr&) -> ErrPtr { return nullptr; };
    ret.call = [](script::Task& t, const script::CallExpr& c) -> ErrPtr {
      // All arguments are evaluated before the first append, because an argument that is itself a
      // call to ret appends to the same t.Regs.
      std::vector<Value> vals(c.Param.size());
      for (size_t i = 0; i < c.Param.size(); ++i) {
        if (ErrPtr e = script::RunStmt(t, c.Param[i], &vals[i])) return e;
      }
      for (Value& v : vals) t.Regs.ReturnAppend(std::move(v.v), v.type);
      return nullptr;
    };
    EXPECT_TRUE(r->Add(ret).ok());
    Builtin put;  // put(key, value): writes the value's text
    put.name = "put";
    put.documented = false;
    put.check = ret.check;
    // The key comes from the node itself and is not evaluated, so put(a, x) writes the field a
    // even when the script has no variable a. Param is indexed directly and the check accepts any
    // list, so a script must pass both arguments.
    put.call = [](script::Task& t, const script::CallExpr& c) -> ErrPtr {
      Value v;
      if (ErrPtr e = script::RunStmt(t, c.Param[1], &v)) return e;
      addKey2PtWithVal(t.InData(), *getKeyName(c.Param[0]), ValText(v), DType::kStr, 0);
      return nullptr;
    };
    EXPECT_TRUE(r->Add(put).ok());
    return r;
  }();
  return *reg;
}

TEST(TypedBinding, CheckErrorsAndPositions) {
  struct Row {
    std::string script;
    std::string at;  // where the error is positioned: the first occurrence of this text
    std::string message;
  };
  // Typed errors about one argument point at that argument, or at the name if it is a named one; a
  // missing parameter or too many of them point at the call. Wrong kinds among variadic arguments
  // are reported at the first of these: vsum(1, 2, 'x') points at 2, not at 'x'. Old-style errors
  // point at the call's name even when a single argument is at fault.
  const Row rows[] = {
      {"hash('abc', 'md5', 'x')", "hash", "too many parameters"},
      {"pt_kvs_get(raw = true, 'k')", "'k'",
       "positional parameter should not follow keyword parameter"},
      {"pt_kvs_get(nme = 'k')", "nme", "unknown named parameter"},
      {"slice_string('abc', '1', 2)", "'1'", "unexpected data type"},
      {"pt_kvs_set(value = 1)", "pt_kvs_set", "missing required parameter `name`"},
      {"x = 1\nif x {\n  hash('a')\n}", "hash", "missing required parameter `method`"},
      {"vsum(1, 2, 'x')", "2", "unexpected data type"},
      {"vsum(1, rest = 3)", "rest",
       "unexpected data type, for named variable parameter only list and nil are supported"},
      {"vsum(1, rest = [1, 'a'])", "rest", "unexpected data type"},
      {"vsum(first = 1, 2, 3)", "2", "positional parameter should not follow keyword parameter"},
      {"gjson(a)", "gjson", "parameter json_path is required"},
      {"gjson(key_name = k, a, 'x')", "gjson",
       "positional arguments cannot follow keyword arguments"},
      {"gjson(a, 'x', newkey = k)", "gjson", "argument newkey does not exist"},
      {"gjson(a, b, c, d)", "gjson", "the number of parameters does not match"},
      {"nosuch(1)", "nosuch", "unsupported func: `nosuch`"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.script);
    auto c = CompileWith(TestRegistry(), r.script);
    EXPECT_EQ(c.script, nullptr);
    EXPECT_EQ(c.error, PosOf(r.script, r.at) + ": " + r.message);
  }
}

TEST(TypedBinding, RunBindsDefaultsNamesAndTypes) {
  struct Row {
    std::string script;
    std::string out;    // the "out" field, when the run succeeds
    std::string error;  // else "ln:col: message" of the run error
  };
  // These scripts all compile, so type errors here come from the run: a variable's kind is unknown
  // to the check, and raw = 1 also passes it. The run reports a variadic element at its own place:
  // in vsum(1, 2, s) that is column 12, where s stands, not column 9, where the list begins.
  const Row rows[] = {
      {"pt_kvs_keys()", "bool:true,bool:true", ""},
      {"pt_kvs_get('k')", "str:k,bool:false", ""},
      {"pt_kvs_get(raw = true, name = 'k')\nput(v, [raw, name])", R"(str:k,bool:true)", ""},
      {"pt_kvs_get('k', raw = 1)", "", "1:17: parameter raw: type not match"},
      {"i = 'x'\nslice_string('abc', i, 2)", "", "2:21: parameter start: type not match"},
      {"slice_string('abc', 1, 2)", "str:abc,int:1,int:2", ""},
      {"pt_kvs_set('k', [1, 2])", "str:k,list:[1,2],bool:false,bool:false", ""},
      {"vsum(1)", "int:1,list:[]", ""},
      {"vsum(1, 2, 3)", "int:1,list:[2,3],nil:", ""},  // entries after the list stay null
      {"vsum(1, rest = [4])", "int:1,list:[4]", ""},
      {"vsum(1, rest = nil)", "int:1,list:[]", ""},
      {"s = 'a'\nvsum(1, 2, s)", "", "2:12: parameter rest element: type not match"},
      {"gjson(a, key_name = k, json_path = 'p')", "a,'p',k", ""},
      {"gjson(a, 'p')", "a,'p',-", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.script);
    auto c = CompileWith(TestRegistry(), r.script);
    ASSERT_NE(c.script, nullptr) << c.error;
    // A new point for each row, so an "out" field left by one script cannot satisfy the next.
    auto pt = NewPlPoint(point::Category::kLogging, "m", {}, {}, absl::FromUnixNanos(1));
    ErrPtr err = c.script->Run(pt.get());
    EXPECT_EQ(err ? testing::Where(*err) : "", r.error);
    auto out = pt->Get("out");
    // A failed binding never reaches the body, so the field is missing and both sides compare as
    // empty.
    EXPECT_EQ(out.ok() ? std::get<std::string>(out->v) : "", r.out);
    // Named arguments run as assignments, so raw and name must be script variables after the call.
    // The list shows both values.
    if (r.script.find("put(v") != std::string::npos) {
      EXPECT_EQ(std::get<std::string>(pt->Get("v")->v), R"(list:[true,"k"])");
    }
  }
}

// Left sides the grammar cannot produce in a call still get their errors.
TEST(Binding, NonIdentifierNames) {
  script::SyntaxTree tree;
  script::Node* one = tree.New(script::IntegerLiteral{1, {0, 1, 9}});
  script::Node* assign = tree.New(script::AssignmentExpr{{one}, {one}, "=", {}});
  script::CallExpr call;
  call.Name = "f";
  call.Param = {assign};
  script::Task* task = script::GetContext();
  std::map<std::string, size_t> names = {{"a", 0}};
  ErrPtr err = normalizeFuncParams(*task, names, {P("a", {DType::kInt})}, call);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(testing::Where(*err), "1:9: named parameter must be an identifier");
  // The same call is used again, so this also needs the failed typed binding to have left the
  // assignment in Param.
  absl::Status st = normalizeFuncArgsDeprecated(call, {"a"}, 1);
  EXPECT_EQ(st.message(), "expect StringLiteral or Identifier or AttrExpr, got IntLiteral");
  script::PutContext(task);
}

// The script passes seven values to ret, and x takes the first of them. A call that returns
// nothing still assigns: y becomes void and the run goes on. The loop then appends to bare
// registers, where the seventh append must return false.
TEST(Registers, SixKeptAndVoidWithout) {
  auto c =
      CompileWith(TestRegistry(), "x = ret(1, 2, 3, 4, 5, 6, 7)\nput(a, x)\ny = ret()\nput(b, y)");
  ASSERT_NE(c.script, nullptr) << c.error;
  auto pt = NewPlPoint(point::Category::kLogging, "m", {}, {}, absl::FromUnixNanos(1));
  ASSERT_EQ(c.script->Run(pt.get()), nullptr);
  EXPECT_EQ(std::get<std::string>(pt->Get("a")->v), "int:1");
  EXPECT_EQ(std::get<std::string>(pt->Get("b")->v), "void:unsupported data type 1");
  script::PlReg regs;
  for (int i = 0; i < 7; ++i) EXPECT_EQ(regs.ReturnAppend(int64_t{i}, DType::kInt), i < 6);
}

TEST(TypedBinding, ConstructionErrors) {
  const Value kNil = Value::Nil();
  struct Row {
    std::vector<std::shared_ptr<const Param>> params;
    std::string error;
  };
  // The helpers return pointers to const, so each faulty declaration starts as a copy of a valid
  // one with a single field changed.
  auto var_no_default = std::make_shared<Param>(*Var("v", {DType::kInt}));
  var_no_default->DefaultVal = nullptr;
  auto var_bad_default = std::make_shared<Param>(*Var("v", {DType::kInt}));
  var_bad_default->DefaultVal = [] { return Value{int64_t{1}, DType::kInt}; };
  auto var_bad_elem = std::make_shared<Param>(*Var("v", {DType::kInt}));
  // The default is a list, as it must be, but its element is a string where only ints are
  // accepted. This reaches the element check, which the int default above does not.
  var_bad_elem->DefaultVal = [] {
    return Value{script::NewList({std::string("x")}), DType::kList};
  };
  auto opt_no_default = std::make_shared<Param>(*Opt("o", {DType::kInt}, kNil));
  opt_no_default->DefaultVal = nullptr;
  // Two of the optional defaults look alike but break different rules: the string tagged kInt
  // disagrees with its own tag, while the bool tagged kBool is consistent but not among the
  // accepted kinds.
  const Row rows[] = {
      {{P("a", {DType::kInt}), P("a", {DType::kStr})}, "duplicate parameter name: a"},
      {{Var("v", {DType::kInt}), P("a", {DType::kInt})},
       "parameter v: variable parameter should be the last one"},
      {{var_no_default}, "parameter v: variable parameter should have default value"},
      {{var_bad_default}, "parameter v: default value type not match"},
      {{var_bad_elem}, "parameter v: default value data type not match"},
      {{opt_no_default}, "parameter o: optional parameter should have default value"},
      {{Opt("o", {DType::kInt}, Value{std::string("x"), DType::kInt})},
       "parameter o: value type not match"},
      {{Opt("o", {DType::kInt}, Value{true, DType::kBool})},
       "parameter o: default value data type not match"},
      {{Opt("o", {DType::kInt}, Value{int64_t{1}, DType::kInt}), P("a", {DType::kInt})},
       "parameter a: required parameter should not follow optional parameter"},
  };
  for (const Row& r : rows) {
    auto f = NewFunc("f", r.params, Echo());
    EXPECT_EQ(f.status().message(), r.error);
  }
  EXPECT_TRUE(NewFunc("f", {}, Echo()).ok());  // no parameter: takes no argument
}

}  // namespace
}  // namespace qv::scripthost
