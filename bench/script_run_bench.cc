// A grok + assignments pipeline (about 30 lines) over 100k varied nginx access
// lines, reported as points per second on one core, and grok matching of the
// combined log format alone, on those lines and on the corpus access log.

#include <map>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "benchmark/benchmark.h"
#include "corpus.h"
#include "script/engine.h"

namespace qv::script {
namespace {

// Runs a small log pipeline through the script engine with three built-ins defined here, and times
// grok matching by itself for comparison. Point is the script's input: it serves the raw line as
// "message" and keeps what add_key writes. GrokCheck stores the compiled pattern in the call node,
// and Grok later reads it from there, so both must be registered under the same name. Built-ins
// evaluate arguments with RunStmt and hand results back through the task's Regs.
class Point : public Input {
 public:
  bool Get(std::string_view key, Value* out) const override {
    if (key != "message") {
      auto it = keys.find(std::string(key));
      if (it == keys.end()) return false;
      *out = it->second;
      return true;
    }
    *out = {message, DType::kStr};
    return true;
  }
  std::string message;
  // Mutable because AddKey reaches the point through a const pointer and still has to write here.
  mutable std::map<std::string, Value> keys;
};

// A match sets one string variable per named capture, with names and values paired by index, and
// returns true. A failed match sets nothing and returns false without raising an error. Input that
// is not a string ends the call with no return value.
ErrPtr Grok(Task& t, const CallExpr& c) {
  Value in;
  if (ErrPtr err = RunStmt(t, c.Param[0], &in)) return err;
  if (in.type != DType::kStr) return nullptr;
  auto vals = c.Grok->Run(std::get<std::string>(in.v), false);
  if (vals.ok()) {
    for (size_t i = 0; i < vals->size(); ++i) {
      t.SetVarb(c.Grok->MatchNames()[i], std::move((*vals)[i]), DType::kStr);
    }
  }
  t.Regs.ReturnAppend(vals.ok(), DType::kBool);
  return nullptr;
}

// Param[1] has to be a string literal, since its text is read without evaluating it. A pattern
// that does not compile becomes an error at the call's name.
ErrPtr GrokCheck(Task& t, CallExpr& c) {
  auto re = CompilePattern(c.Param[1]->AsStringLiteral().Val, &t);
  if (!re.ok()) return t.NewRunError(c.NamePos, absl::StrCat(re.status().message()));
  c.Grok = *re;
  return nullptr;
}

// Only strings are converted; a value of another type, even a number, yields 0.
ErrPtr ToInt(Task& t, const CallExpr& c) {
  Value v;
  if (ErrPtr err = RunStmt(t, c.Param[0], &v)) return err;
  int64_t n = 0;
  if (v.type == DType::kStr) n = std::get<int64_t>(CastValue("int", std::get<std::string>(v.v)));
  t.Regs.ReturnAppend(n, DType::kInt);
  return nullptr;
}

// Only the second argument is evaluated. The first is taken as the key's name, so add_key(status,
// status) stores the variable's value under "status", replacing an earlier one.
ErrPtr AddKey(Task& t, const CallExpr& c) {
  Value v;
  if (ErrPtr err = RunStmt(t, c.Param[1], &v)) return err;
  static_cast<const Point*>(t.InData())->keys[String(c.Param[0])] = std::move(v);
  return nullptr;
}

ErrPtr Pass(Task&, CallExpr&) { return nullptr; }

// The four verbs that Lines generates all have a weight, so the nil branch is not taken on this
// input.
constexpr const char* kScript = R"(grok(_, "%{COMBINEDAPACHELOG}")
status = to_int(response)
size = to_int(bytes)
if status >= 500 {
  level = "error"
} elif status >= 400 {
  level = "warning"
} else {
  level = "info"
}
add_key(status, status)
add_key(level, level)
add_key(client, clientip)
add_key(method, verb)
kb = size / 1024
add_key(kb, kb)
weights = {"GET": 1, "POST": 2, "PUT": 2, "DELETE": 3}
w = weights[verb]
if w == nil {
  w = 0
}
add_key(weight, w)
path = request
if "?" in request {
  add_key(has_query, true)
}
slow = status >= 500 || size > 100000
add_key(slow, slow)
tags = ["web", "nginx", level]
add_key(tag_count, to_int("3"))
add_key(first_tag, tags[0])
)";

std::vector<std::string> Lines() {
  const char* verbs[] = {"GET", "POST", "PUT", "DELETE"};
  const int codes[] = {200, 301, 404, 500, 200, 200};
  std::vector<std::string> lines;
  for (int i = 0; i < 100000; ++i) {
    // For i = 5 this is a POST of item 5 with ?page=2, status 200 and 185 bytes. Seconds stay
    // within 10 to 59, so they have two digits without padding.
    lines.push_back(absl::StrCat("10.0.", i % 256, ".", i % 97, " - - [10/Oct/2023:13:55:",
                                 10 + i % 50, " +0800] \"", verbs[i % 4], " /api/v1/items/", i,
                                 i % 3 ? "?page=2" : "", " HTTP/1.1\" ", codes[i % 6], " ",
                                 (i * 37) % 200000,
                                 " \"https://example.com/\" \"Mozilla/5.0 (X11; Linux x86_64)\""));
  }
  return lines;
}

void BM_ScriptRunNginx(benchmark::State& state) {
  auto calls = std::make_shared<const FuncCallTable>(
      FuncCallTable{{"grok", Grok}, {"to_int", ToInt}, {"add_key", AddKey}});
  auto checks = std::make_shared<const FuncCheckTable>(
      FuncCheckTable{{"grok", GrokCheck}, {"to_int", Pass}, {"add_key", Pass}});
  CompileResult r = ParseScript({{"nginx.p", kScript}}, calls, checks);
  if (!r.errors.empty()) {
    state.SkipWithError(r.errors.begin()->second.Error().c_str());
    return;
  }
  const Script& s = *r.compiled.at("nginx.p");
  std::vector<std::string> lines = Lines();
  size_t i = 0;
  Point p;
  for (auto _ : state) {
    p.message = lines[i++ % lines.size()];
    // Get answers from these keys, so leftovers from the previous line would be visible to the
    // script.
    p.keys.clear();
    ErrPtr err = s.Run(&p);
    benchmark::DoNotOptimize(err);
  }
  state.SetItemsProcessed(state.iterations());
}
// Matches the number of generated lines, so each is run once.
BENCHMARK(BM_ScriptRunNginx)->Iterations(100000);

// Lines per second of %{COMBINEDAPACHELOG} over the synthetic lines or the
// corpus; a line that fails to match ends the case with an error, so a broken
// pattern cannot pass for a fast one.
void GrokLines(benchmark::State& state, const std::vector<std::string>& lines) {
  PatternStorage store({CopyDenormalizedDefalutPatterns()});
  auto re = CompilePattern("%{COMBINEDAPACHELOG}", &store);
  if (!re.ok()) {
    state.SkipWithError(std::string(re.status().message()).c_str());
    return;
  }
  size_t i = 0;
  int64_t matched = 0;
  for (auto _ : state) {
    // The index wraps round, so lines must not be empty.
    auto v = (*re)->Run(lines[i++ % lines.size()], false);
    matched += v.ok();
    benchmark::DoNotOptimize(v);
  }
  if (matched != static_cast<int64_t>(state.iterations())) {
    state.SkipWithError(
        absl::StrCat(state.iterations() - matched, " lines did not match").c_str());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["matched"] = benchmark::Counter(static_cast<double>(matched));
}

void BM_GrokCombinedLog(benchmark::State& state) { GrokLines(state, Lines()); }
BENCHMARK(BM_GrokCombinedLog);

void BM_GrokCombinedLogCorpus(benchmark::State& state) {
  // Static, so the corpus is loaded once even when the library calls this function again to settle
  // the iteration count.
  static const auto lines = bench::CorpusLines("access.log");
  if (!lines) {
    state.SkipWithError(bench::kNoCorpus);
    return;
  }
  GrokLines(state, *lines);
}
BENCHMARK(BM_GrokCombinedLogCorpus);

}  // namespace
}  // namespace qv::script
