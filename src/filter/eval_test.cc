/*
 * Checks what evaluating a condition set returns for a point: the index of the first condition
 * that holds, or -1 when none does. The table tests parse each text through one helper and compare
 * the result with the expected index, the point being a small map. The last two share one parsed
 * set between threads and count the log lines that repeated type conflicts leave.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "filter/eval_log_testing.h"
#include "filter/kvs.h"
#include "filter/parser.h"

namespace qv::filter {
namespace {

class MapKVs : public KVs {
 public:
  MapKVs(std::initializer_list<std::pair<const std::string, Value>> kvs) : kvs_(kvs) {}
  std::optional<Value> Get(std::string_view key) const override {
    auto it = kvs_.find(std::string(key));
    if (it == kvs_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, Value> kvs_;
};

int Eval(std::string_view text, const KVs& kvs) {
  auto conds = GetConds(text);
  EXPECT_TRUE(conds.ok()) << text << ": " << conds.status();
  // No table expects -2, so a text that fails to parse cannot pass for a set where nothing holds
  // (-1).
  if (!conds.ok()) return -2;
  return (*conds)->Eval(kvs);
}

struct Case {
  std::string_view cond;
  int want;
};

TEST(Eval, MissingKeysAndLists) {
  const MapKVs point{{"b", Value::Int(2)}};
  // An empty set has nothing to hold, while an empty condition holds at once. A missing key acts
  // as nil for equality and lists, so notin ['a', nil] fails. Orderings and both pattern operators
  // are false for it: notmatch is not simply the opposite of match.
  const Case cases[] = {
      {"", -1},
      {"{}", 0},
      {"{ a = 1 }; { b = 2 }", 1},
      {"{ a = 1, b = 2 }", -1},
      {"{ b = 2, a = nil }", 0},
      {"{ host = 'x' }", -1},
      {"{ host != 'x' }", 0},
      {"{ host = nil }", 0},
      {"{ host != nil }", -1},
      {"{ host > 'a' }", -1},
      {"{ host < 1 }", -1},
      {"{ host in ['a', nil] }", 0},
      {"{ host in [nil, 'a'] }", 0},
      {"{ host notin ['a', nil] }", -1},
      {"{ host notin ['a'] }", 0},
      {"{ host in [] }", -1},
      {"{ host notin [] }", 0},
      {"{ host match ['.'] }", -1},
      {"{ host notmatch ['.'] }", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.cond, point), c.want) << c.cond;
}

TEST(Eval, TextAndPatterns) {
  const MapKVs point{{"host", Value::Text("web-1")}, {"msg", Value::Text("an error here")},
                     {"raw", Value::Bytes("web-1")}};
  // notmatch holds once one pattern misses: 'web-1' lacks '^db-', giving 0, while 'web' and '1'
  // both match, giving -1. The malformed pattern '(' still parses as a condition and then
  // evaluates to false.
  const Case cases[] = {
      {"{ host match ['^web-', '^db-'] }", 0},
      {"{ host notmatch ['^web-', '^db-'] }", 0},
      {"{ host notmatch ['^web-'] }", -1},
      {"{ host notmatch ['web', '1'] }", -1},
      {"{ host match ['^db-'] }", -1},
      {"{ host match ['('] }", -1},
      {"{ raw match ['web'] }", -1},
      {"{ raw = 'web-1' }", -1},
      {"{ msg = re('err') }", 0},
      {"{ msg = re('^err') }", -1},
      {"{ msg != re('nothing') }", 0},
      {"{ msg != re('err') }", 0},
      {"{ msg > re('err') }", -1},
      {"{ host = 'web-1' }", 0},
      {"{ host > 'web-0', host < 'web-2', host >= 'web-1', host <= 'web-1' }", 0},
      {"{ host in ['a', 'web-1'] }", 0},
      {"{ host notin ['a', 'web-1'] }", -1},
      {"{ a = re('(') }", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.cond, point), c.want) << c.cond;
}

TEST(Eval, NumbersAndKinds) {
  const MapKVs point{{"status", Value::Int(200)},
                     {"cpu", Value::Float(90.0000000001)},
                     {"big", Value::Uint(7)},
                     {"ok", Value::Bool(true)},
                     {"arr", Value::Other()}};
  // Kinds are not converted: Int 200 does not equal 200.0, nor Uint 7 the literal 7. Float
  // equality has a tolerance, so 90.0000000001 = 90.0 holds, yet > and != hold for the same pair.
  const Case cases[] = {
      {"{ status = 200 }", 0},
      {"{ status in [404, 200] }", 0},
      {"{ status = 200.0 }", -1},
      {"{ status = '200' }", -1},
      {"{ status > 100, status < 300, status >= 200, status <= 200 }", 0},
      {"{ status != 200 }", -1},
      {"{ status != nil }", 0},
      {"{ status > nil }", -1},
      {"{ cpu = 90.0 }", 0},
      {"{ cpu > 90 }", -1},
      {"{ cpu > 90.0 }", 0},
      {"{ cpu != 90.0 }", 0},
      {"{ big = 7 }", -1},
      {"{ ok = true }", 0},
      {"{ ok = false }", -1},
      {"{ ok > false }", -1},
      {"{ arr = 1 }", -1},
      {"{ arr != nil }", 0},
      {"{ 1 = 1 }", 0},
      {"{ 'a' < 'b' }", 0},
      {"{ nil = nil }", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.cond, point), c.want) << c.cond;
}

TEST(Eval, UnsupportedFormsAreFalse) {
  const MapKVs point{{"a", Value::Int(1)}, {"b", Value::Int(2)}};
  // A parenthesised comparison counts only as an operand of and/or; alone it is false. An
  // unsupported operand is false without spoiling the rest: (a) or b = 2 holds through b.
  const Case cases[] = {
      {"{ a = 1 and b }", -1},
      {"{ a + 1 = 2 }", -1},
      {"{ a = 1 + 1 }", -1},
      {"{ (a = 1) }", -1},
      {"{ (a = 1) or b = 2 }", 0},
      {"{ (a = 1) and (b = 2) }", 0},
      {"{ ((a = 1)) or b = 3 }", 0},
      {"{ a = 1 or b = 3 }", 0},
      {"{ a = 2 or b = 2 }", 0},
      {"{ a = 2 or b = 3 }", -1},
      {"{ a = 1 and b = 3 }", -1},
      {"{ a.b = 1 }", -1},
      {"{ a = b }", -1},
      {"{ f(a) = 1 }", -1},
      {"{ a in [b, 1] }", 0},
      {"{ (a) or b = 2 }", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.cond, point), c.want) << c.cond;
}

TEST(Eval, OneTreeManyThreads) {
  auto conds = GetConds(
      "{ host match ['^web-[0-9]+$'] and status in [500, 502] }; { cpu > 90.0 }; { host = 'db' }");
  ASSERT_TRUE(conds.ok());
  const MapKVs web{{"host", Value::Text("web-12")}, {"status", Value::Int(502)}};
  const MapKVs hot{{"host", Value::Text("x")}, {"cpu", Value::Float(95)}};
  const MapKVs db{{"host", Value::Text("db")}};
  std::vector<std::thread> threads;
  // One slot per thread, sized before any starts, so counting needs no lock; the slots are read
  // only after the joins.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        wrong[t] += (*conds)->Eval(web) != 0;
        wrong[t] += (*conds)->Eval(hot) != 1;
        wrong[t] += (*conds)->Eval(db) != 2;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

// Evaluation runs per point: a condition that meets a type conflict on every
// point writes one line, not one per point.
TEST(Eval, TypeConflictWarningsAreRateLimited) {
  const MapKVs point{{"status", Value::Text("500")}};
  std::vector<std::string> lines;
  {
    const CapturedEvalLog log;
    // Each call parses anew, so the limit must live in the shared logger, not in the parsed set.
    // At 0.1 lines a second with a burst of one, a second line is due after ten seconds; the loop
    // must finish sooner.
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(Eval("{ status = 500 }", point), -1);
    lines = log.Messages();
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("type conflict"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace qv::filter
