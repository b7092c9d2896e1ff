/*
 * Short scripts are compiled, run against a point and checked by exact text: the point's dump
 * after a good run, the error's message after a failed one. RunTable passes each case to RunOne,
 * which works on its own copy of the base point, so cases cannot see each other's keys. The last
 * two tests leave the tables to stop an endless loop through a signal and to share one compiled
 * script between eight threads.
 */
#include <thread>

#include "gtest/gtest.h"
#include "script/stand_in_builtins_testing.h"

namespace qv::script {
namespace {

using testing::MustCompile;
using testing::TestPoint;

struct Case {
  std::string script;
  std::string want;  // the point's keys after the run, or the rendered error
};

// The point is taken by value, so what the script adds stays in this copy. A null error means
// success; a null script gives a text that no case expects, so the case fails without
// dereferencing it.
std::string RunOne(const std::string& text, TestPoint point = {}) {
  auto s = MustCompile(text);
  if (s == nullptr) return "<no script>";
  if (ErrPtr err = s->Run(&point)) return err->Error();
  return point.Dump();
}

void RunTable(const std::vector<Case>& cases, const TestPoint& base = {}) {
  for (const Case& c : cases) EXPECT_EQ(RunOne(c.script, base), c.want) << c.script;
}

// Assigning to a name does not write to the point: n += 1 gives 6 while the dump keeps n=5. A name
// first assigned inside a block ends with it, so status reads ok again after the if, but v, which
// exists outside, is updated to 2.
TEST(InterpTest, NamesScopesAndThePoint) {
  TestPoint p;
  p.keys["status"] = {std::string("ok"), DType::kStr};
  p.keys["n"] = {int64_t{5}, DType::kInt};
  p.keys["message"] = {std::string("hi"), DType::kStr};
  RunTable({
      {"add_key(r, x == nil)", "message=hi n=5 r=true status=ok"},
      {"x[0]", "t.p:1:1: key not found"},
      {"x[0] = 1", "t.p:1:1: key not found"},
      {"a = .[0]", "t.p:1:6: index expression without object"},
      {"add_key(r, len(.[0]))", "t.p:1:17: index expression without object"},
      {"add_key(r, _)", "message=hi n=5 r=hi status=ok"},
      {"_ = 'v'; add_key(r, _); add_key(m, message)", "m=v message=hi n=5 r=v status=ok"},
      {"if true { status = 'x'; add_key(a, status) }; add_key(b, status)",
       "a=x b=ok message=hi n=5 status=ok"},
      {"v = 1; if true { v = 2 }; add_key(v, v)", "message=hi n=5 status=ok v=2"},
      {"x += 1; add_key(r, x)", "message=hi n=5 r= status=ok"},
      {"n += 1; add_key(r, n)", "message=hi n=5 r=6 status=ok"},
  }, p);
}

// Assigning a list shares it, so b[0] = 9 shows in a[0]. Slice bounds are clamped, so l[1:100]
// gives [2,3], but a plain index must exist: with three elements -1 is the last and -4 is out of
// range. String slices count bytes: the é fills bytes 1 and 2, so [1:3] returns it alone.
TEST(InterpTest, ListsMapsIndexingSlicing) {
  RunTable({
      {"a = [1, 2]; b = a; b[0] = 9; add_key(r, a[0])", "r=9"},
      {"a = [1, 2]\na[2] = 3", "t.p:2:3: list index out of range"},
      {"m = {\"a\": {\"b\": 1}}; add_key(r, m[\"a\"][\"b\"]); add_key(s, m[\"x\"][\"b\"])",
       "r=1 s="},
      {"m = {\"a\": {\"b\": 1}}; m[\"a\"][\"b\"][\"c\"]", "t.p:1:34: not found"},
      {"m = {\"a\": {\"b\": 1}}; m[\"x\"][\"b\"] = 2", "t.p:1:24: key not found"},
      {"m = {}; m[\"y\"] = 2; add_key(r, m)", "r={\"y\":2}"},
      {"l = [1, 2, 3]; add_key(a, l[-1]); add_key(b, l[::-1]); add_key(c, l[5:]); "
       "add_key(d, l[1:100]); add_key(e, \"hello\"[1:3]); add_key(f, l[::2]); add_key(g, l[-2:])",
       "a=3 b=[3,2,1] c=[] d=[2,3] e=el f=[1,3] g=[2,3]"},
      // Steps at the ends of the integer range take one element.
      {"l = [1, 2, 3]; s = -9223372036854775807 - 1; add_key(a, l[::s]); "
       "add_key(b, \"abc\"[::s]); add_key(c, l[::9223372036854775807]); add_key(d, l[1::s])",
       "a=[3] b=c c=[1] d=[2]"},
      {"l = [1, 2, 3]; l[-4]", "t.p:1:18: list index out of range"},
      {"l = [1, 2, 3]; s = 0; l[::s]", "t.p:1:27: step must be non-zero"},
      {"l = [1]; l[\"a\"]", "t.p:1:12: key type is not int"},
      {"m = {}; m[1]", "t.p:1:11: key type is not string"},
      {"s = \"ab\"; s[0]", "t.p:1:11: unindexable type: str"},
      {"x = 1; x[1:2]", "t.p:1:8: invalid obj type"},
      {"add_key(r, \"h\\u00e9llo\"[1:3])", "r=é"},
      {"add_key(r, {\"a\": 1, \"a\": 2})", "r={\"a\":2}"},
      {"k = 1; {k: 2}", "t.p:1:9: unsupported key data type: int"},
      {"{\"a\": void_fn()}", "t.p:1:7: unsupported value data type: void"},
      {"l = [1]; l[0] += 5; m = {\"a\": 1}; m[\"a\"] *= 3; add_key(l, l); add_key(m, m)",
       "l=[6] m={\"a\":3}"},
      {"add_key(r, {\"b\": 1, \"a\": [true, nil, 1.5, \"<&>\"]})",
       "r={\"a\":[true,null,1.5,\"\\u003c\\u0026\\u003e\"],\"b\":1}"},
  });
}

// Each pass has a fresh body scope, so y from the first pass reads as empty in the next. After
// continue the step still runs, giving 0+1+3+4 = 8. Strings are walked by character, not byte, so
// the word with é takes five passes.
TEST(InterpTest, Loops) {
  RunTable({
      {"n = 0; for c in \"h\\u00e9llo\" { n += 1; if n == 2 { add_key(second, c) } }; "
       "add_key(n, n)",
       "n=5 second=é"},
      {"n = 0; for k in {} { n += 1 }; add_key(n, n)", "n=0"},
      {"n = 5\nfor x in n {}", "t.p:2:10: unsupported type: int, not iter value"},
      {"for i = 0; i < 3; i += 1 { if i == 0 { y = 1 } else { add_key(y, y) } }", "y="},
      {"for i = 0; i < 3; i += 1 { }; add_key(i, i)", "i="},
      {"s = 0; for i = 0; i < 5; i += 1 { if i == 2 { continue }; s += i }; add_key(s, s)",
       "s=8"},
      {"s = 0; for i = 0; i < 5; i += 1 { if i == 3 { break }; s += i }; add_key(s, s)", "s=3"},
      {"s = 0; for x in [1, 2, 3] { if x == 2 { continue }; s += x }; add_key(s, s)", "s=4"},
      {"m = {\"a\": 1, \"b\": 2}; for k in m { m[\"c\"] = 3 }; add_key(m, m)",
       "m={\"a\":1,\"b\":2,\"c\":3}"},
      {"x = 0; for x in [7, 8] { }; add_key(x, x)", "x=8"},
  });
}

// exit() ends the whole script, not just its block, and the run still counts as a success.
TEST(InterpTest, ExitAndCalls) {
  RunTable({
      {"add_key(a, 1); if true { exit(); add_key(b, 2) }; add_key(c, 3)", "a=1"},
      {"add_key(r, ret(1, 2))", "r=1"},
      {"add_key(r, ret(len([1, 2, 3]), 9))", "r=3"},
      {"add_key(r, undefined_at_run_time)", "r="},
      {"add_key(r, void_fn() == nil)", "r=true"},
  });
}

// && skips its right side when the left is false, so the division by zero is not reached. Integer
// division truncates towards zero, as -7 / 2 = -3 shows. Overflow wraps: the smallest integer
// divided by -1 is itself.
TEST(InterpTest, Operators) {
  // Numbers of different types can be equal on their own but not as list elements: 1 == 1.0 is
  // true, [1] == [1.0] is false. The two 16-digit integers count as equal, as they would after
  // rounding to double.
  RunTable({
      {"add_key(a, 1 == 1.0); add_key(b, true == 1); add_key(c, \"1\" == 1)",
       "a=true b=true c=false"},
      {"\"a\" < \"b\"", "t.p:1:5: not compareable"},
      {"1 && true", "t.p:1:3: unsupported operand type(s) for &&: int and bool"},
      {"z = 0; add_key(r, false && (1 / z))", "r=false"},
      {"z = 0; 1 / z", "t.p:1:10: integer division by zero"},
      {"z = 0; 1 % z", "t.p:1:10: integer modulo by zero"},
      {"z = 0.0; 1 / z", "t.p:1:12: float division by zero"},
      {"z = 2; 1.5 % z", "t.p:1:12: float does not support modulo operations"},
      {"x = 5; x /= 0", "t.p:1:10: integer division by zero"},
      {"add_key(a, 1 in [1.0]); add_key(b, \"\" in \"abc\"); add_key(c, \"a\" in {\"a\": 1})",
       "a=false b=true c=true"},
      {"1 in {\"1\": 0}", "t.p:1:3: unsupported lhs data type: int"},
      {"1 in 2", "t.p:1:3: unsupported rhs data type: int"},
      {"add_key(a, -false); add_key(b, +false); add_key(c, -true)", "a=0 b=0 c=-1"},
      {"add_key(a, !\"\"); add_key(b, ![]); add_key(c, !{}); add_key(d, !nil); add_key(e, !1)",
       "a=true b=true c=true d=true e=false"},
      {"-\"a\"", "t.p:1:1: unsuppored operand type for unary op -: str"},
      {"add_key(a, true + true); add_key(b, 1 + 2.5); add_key(c, \"a\" + \"b\"); "
       "add_key(d, -7 / 2); add_key(e, -7 % 3)",
       "a=2 b=3.5 c=ab d=-3 e=-1"},
      {"\"a\" - \"b\"", "t.p:1:5: unsupported operand type(s) for -: str and str"},
      {"\"a\" + 1", "t.p:1:5: unsupported operand type(s) for +: str and int"},
      {"[] + 1", "t.p:1:4: unsupported lhs data type: list"},
      {"1 + nil", "t.p:1:3: unsupported rhs data type: nil"},
      {"m = -9223372036854775807 - 1; add_key(a, m / -1); add_key(b, m % -1); "
       "add_key(c, 9223372036854775807 + 1); add_key(d, -m); add_key(e, m * -1)",
       "a=-9223372036854775808 b=0 c=-9223372036854775808 d=-9223372036854775808 "
       "e=-9223372036854775808"},
      {"add_key(a, 9007199254740993 == 9007199254740992); add_key(b, 2 < 2.5); "
       "add_key(c, [1, [2]] == [1, [2]]); add_key(d, [1] == [1.0]); add_key(e, {} != {})",
       "a=true b=true c=true d=false e=false"},
      {"a, b = 1, 2", "t.p:1:6: it does not support assigning values to multiple variables at the "
                      "same time"},
      {"add_key(f, 1e21); add_key(g, 0.5); add_key(h, 1.0); add_key(l, [1e21])",
       "f=1000000000000000000000 g=0.5 h=1 l=[1e+21]"},
  });
}

// Comparing and printing must end even when a value holds itself. Forty doublings of one character
// would make 2^40 bytes, so the length limit has to stop that loop.
TEST(InterpTest, ValuesThatContainThemselves) {
  RunTable({
      {"l = [1]; l[0] = l; add_key(r, l)",
       "r=json: unsupported value: encountered a cycle via []interface {}"},
      {"m = {}; m[\"k\"] = m; add_key(r, m == m); add_key(s, m in [m])", "r=true s=true"},
      {"s = \"x\"; for i = 0; i < 40; i += 1 { s = s + s }", "t.p:1:44: string too long"},
  });
  // A list nested 200000 deep is built and freed without exhausting the stack.
  EXPECT_EQ(RunOne("l = []; for i = 0; i < 200000; i += 1 { l = [l] }; add_key(r, len(l))"),
            "r=1");
}

class CountdownSignal : public Signal {
 public:
  explicit CountdownSignal(int n) : n_(n) {}
  // With n_ = 1000 the first 999 calls return false, the 1000th brings the count to 0 and returns
  // true, and later calls stay true.
  bool ExitSignal() override { return --n_ <= 0; }

 private:
  int n_;
};

// The script has no way out of its own, so the test relies on Run polling the signal. A stopped
// run returns null, not an error.
TEST(InterpTest, StopRequestEndsEndlessLoop) {
  auto s = MustCompile("for ;; { x = 1 }");
  TestPoint p;
  CountdownSignal sig(1000);
  EXPECT_EQ(s->Run(&p, &sig), nullptr);
}

// The sum of 0 to 199 is 199 * 200 / 2 = 19900, and _ reads the thread's own message, so a value
// leaking between runs would change the text.
TEST(InterpTest, OneScriptFromEightThreads) {
  auto s = MustCompile(
      "s = 0; for i = 0; i < 200; i += 1 { s += i }; m = {\"k\": [s, _]}; add_key(r, m)");
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element without a lock or a
  // reallocation.
  std::vector<std::string> got(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 200; ++k) {
        TestPoint p;
        p.keys["message"] = {std::to_string(i), DType::kStr};
        if (ErrPtr err = s->Run(&p)) {
          // Leaving at once keeps the error, which the next run would overwrite.
          got[i] = err->Error();
          return;
        }
        got[i] = p.Dump();
      }
    });
  }
  // The threads hold references to these locals, and got may be read only once they have ended.
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(got[i], absl::StrCat("message=", i, " r={\"k\":[19900,\"", i, "\"]}"));
  }
}

}  // namespace
}  // namespace qv::script
