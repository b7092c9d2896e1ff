// The SQL obfuscator of sql_cover (made afresh for every call) and the Go-verb
// formatter of strfmt, per statement and per message. Peer for scale: a plain
// copy of the same statements.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gotext/go_fmt.h"
#include "textproc/sql_obfuscate.h"

namespace {

const std::vector<std::string>& Statements() {
  static const std::vector<std::string> s = {
      "SELECT id, name FROM users WHERE email = 'a@b.c' AND age > 30 ORDER BY id LIMIT 10",
      "INSERT INTO t (a, b, c) VALUES (1, 'x', 2.5), (2, 'y', -3e2), (3, 'it''s', 0x1F)",
      "UPDATE `orders` SET status = 'paid', amount = 12.99 WHERE id IN (1, 2, 3, 4, 5, 6)",
      "SELECT \"Name\" FROM \"public\".\"t\" WHERE note = E'a\\nb' AND body = $$x$$ AND id = $1",
      "SELECT q'[it's]' FROM dual WHERE id = :id /* hint */ -- trailing comment",
      "DELETE FROM sessions WHERE expires < '2024-01-01 00:00:00' AND user_id = 123456789",
  };
  return s;
}

void BM_ObfuscateSQL(benchmark::State& state) {
  const auto& stmts = Statements();
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const std::string& s = stmts[i++ % stmts.size()];
    auto out = qv::textproc::ObfuscateSQL(s);
    benchmark::DoNotOptimize(out);
    // Statements differ in length, so the bytes are summed as they are used instead of being
    // derived from the iteration count.
    bytes += s.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ObfuscateSQL);

void BM_CopyStatement(benchmark::State& state) {
  const auto& stmts = Statements();
  size_t i = 0;
  for (auto _ : state) {
    std::string copy = stmts[i++ % stmts.size()];
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyStatement);

void BM_GoSprintf(benchmark::State& state) {
  using qv::gotext::FmtValue;
  // Built before the loop so that only formatting is timed. The order must follow the verbs: 200
  // for %d, the request for %q, 0.0123 for %.3f, which prints 0.012, and true for %v.
  const std::vector<FmtValue> args = {FmtValue::Int(200), FmtValue::String("GET /index.html"),
                                      FmtValue::Float(0.0123), FmtValue::Bool(true)};
  for (auto _ : state) {
    std::string out = qv::gotext::GoSprintf("status=%d req=%q took=%.3fs ok=%v", args);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GoSprintf);

}  // namespace
