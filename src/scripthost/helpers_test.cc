/*
 * Exercises the point helpers through a real PlPoint, through inputs that are not points, and
 * through a compiled script. Direct calls cover reads, writes, renames and the "_" alias; a small
 * registered built-in covers getStr, which needs a running task. Results are compared as text, so
 * a failure shows both the kind and the value.
 */
#include "scripthost/helpers.h"

#include "gtest/gtest.h"
#include "scripthost/plpoint.h"
#include "scripthost/pt.h"
#include "scripthost/test_builtins.h"
#include "scripthost/test_points.h"

namespace qv::scripthost {
namespace {

using script::DType;

// An input the interpreter could read but that is not a PlInputPt, used to reach the second error
// of getPoint.
class NotAPoint : public script::Input {
 public:
  bool Get(std::string_view, script::Value*) const override { return false; }
};

// Both "message" and "msg" are present so that a rename onto an existing key can be tested; the
// time of 9 ns is checked at the end.
std::shared_ptr<PlPoint> Point() {
  return NewPlPoint(point::Category::kLogging, "m", {{"t", "x"}},
                    {{"message", "hello"}, {"msg", "m"}}, absl::FromUnixNanos(9));
}

TEST(Helpers, KeyNames) {
  script::SyntaxTree tree;
  struct Row {
    script::Node* node;
    std::string name;  // or the error text
  };
  script::Node* a = tree.New(script::Identifier{"a", {}});
  script::Node* b = tree.New(script::Identifier{"b", {}});
  const Row rows[] = {
      {tree.New(script::Identifier{"_", {}}), "_"},  // the alias is the point helpers' business
      {tree.New(script::StringLiteral{"a b", {}}), "a b"},
      {tree.New(script::AttrExpr{a, b, {}}), "a.b"},
      {tree.New(script::IntegerLiteral{1, {}}),
       "expect StringLiteral or Identifier or AttrExpr, got IntLiteral"},
      {nullptr, "expect StringLiteral or Identifier or AttrExpr, got Invalid"},
  };
  for (const Row& r : rows) {
    // One column serves both outcomes: the name on success, the error text otherwise.
    auto n = getKeyName(r.node);
    EXPECT_EQ(n.ok() ? *n : std::string(n.status().message()), r.name);
  }
}

// The steps share one point and build on each other, so their order matters: "message" goes from
// "hello" to "bye", then to "m" by the rename, and is then deleted.
TEST(Helpers, PointAccessAndAlias) {
  auto pt = Point();
  const script::Input* in = pt.get();
  EXPECT_EQ(testing::ValText(*getPtKey(in, "_")), "str:hello");
  EXPECT_TRUE(addKey2PtWithVal(in, "_", std::string("bye"), DType::kStr, 0));
  EXPECT_EQ(testing::ValText(*getPtKeyRaw(in, "message")), "str:bye");
  EXPECT_TRUE(addKey2PtWithVal(in, "tg", std::string("v"), DType::kStr, 1));
  EXPECT_EQ(pt->Tags().count("tg"), 1u);
  EXPECT_TRUE(renamePtKey(in, "_", "msg").ok());  // rename('_', msg)
  EXPECT_EQ(testing::ValText(*pt->Get("message")), "str:m");
  deletePtKey(in, "_");
  EXPECT_FALSE(pt->Get("message").ok());
  EXPECT_TRUE(setPtName(in, "n2").ok());
  EXPECT_EQ(getPtName(in), "n2");
  EXPECT_TRUE(markPtDrop(in).ok());
  EXPECT_TRUE(pt->Dropped());
  EXPECT_EQ(pointTime(in), 9);
}

// Each helper must report the missing point in its own way: an error, false, an empty name, or the
// current time.
TEST(Helpers, WithoutAPoint) {
  NotAPoint other;
  struct Row {
    const script::Input* in;
    std::string error;
  };
  const Row rows[] = {{nullptr, "nil ptr: input"}, {&other, "typeof input is not Point"}};
  for (const Row& r : rows) {
    EXPECT_EQ(getPoint(r.in).status().message(), r.error);
    EXPECT_EQ(getPtKey(r.in, "k").status().message(), r.error);
    EXPECT_EQ(setPtName(r.in, "x").message(), r.error);
    EXPECT_EQ(markPtDrop(r.in).message(), r.error);
    EXPECT_EQ(renamePtKey(r.in, "a", "b").message(), r.error);
    EXPECT_TRUE(renamePtKey(r.in, "message", "_").ok());  // equal after the alias
    EXPECT_FALSE(addKey2PtWithVal(r.in, "k", int64_t{1}, DType::kInt, 0));
    EXPECT_EQ(getPtName(r.in), "");
    deletePtKey(r.in, "k");
    // Read before the call, so the helper's later clock reading cannot be smaller.
    const int64_t now = absl::ToUnixNanos(absl::Now());
    EXPECT_GE(pointTime(r.in), now);
  }
}

// The epoch is a valid time and gives 0; only the unset time falls back to the clock.
TEST(Helpers, PointTimeZeroAndEpoch) {
  auto zero = NewPlPoint(point::Category::kLogging, "m", {}, {}, ZeroTime());
  const int64_t now = absl::ToUnixNanos(absl::Now());
  EXPECT_GE(pointTime(zero.get()), now);
  auto epoch = NewPlPoint(point::Category::kLogging, "m", {}, {}, absl::UnixEpoch());
  EXPECT_EQ(pointTime(epoch.get()), 0);
}

TEST(Helpers, GetStr) {
  Registry reg;
  Builtin b;
  b.name = "s";
  b.documented = false;
  b.check = [](script::Task&, script::CallExpr&) -> ErrPtr { return nullptr; };
  b.call = [](script::Task& t, const script::CallExpr& c) -> ErrPtr {
    // The check above accepts any call, so each script in the table must pass one argument.
    auto s = getStr(t, c.Param[0]);
    addKey2PtWithVal(t.InData(), "out", s.ok() ? *s : "err:" + std::string(s.status().message()),
                     DType::kStr, 0);
    return nullptr;
  };
  ASSERT_TRUE(reg.Add(b).ok());
  struct Row {
    std::string script, out;
  };
  // The third row shows a script variable hiding the point's "msg"; the fourth reads an int key,
  // which gives "" and no error.
  const Row rows[] = {
      {"s('lit')", "lit"},
      {"s(msg)", "m"},
      {"msg = 'var'\ns(msg)", "var"},
      {"s(n)", ""},
      {"s(absent)", "err:key not found"},
      {"s(1)", "err:expect StringLiteral or Identifier or AttrExpr, got IntLiteral"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.script);
    auto c = testing::CompileWith(reg, r.script);
    ASSERT_NE(c.script, nullptr) << c.error;
    // A new point for each row keeps one row's "out" from reaching the next.
    auto pt = NewPlPoint(point::Category::kLogging, "m", {}, {{"msg", "m"}, {"n", int64_t{1}}},
                         absl::FromUnixNanos(1));
    ASSERT_EQ(c.script->Run(pt.get()), nullptr);
    EXPECT_EQ(std::get<std::string>(pt->Get("out")->v), r.out);
  }
}

}  // namespace
}  // namespace qv::scripthost
