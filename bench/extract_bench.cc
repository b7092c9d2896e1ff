// The extraction built-ins on their hot paths: grok with %{COMBINEDAPACHELOG}
// on access-log lines, json taking three keys out of 1 KiB documents, and
// kv_split on 200-byte lines. Each iteration runs the compiled script once on
// a fresh map-based point holding one line (the point's making included);
// items per second are lines per second on one core.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "scripthost/plpoint.h"
#include "scripthost/plscript.h"

namespace qv::scripthost {
namespace {

// Measures text extraction by small scripts run over generated lines. Each case hands a script and
// a set of 1000 inputs to RunLines, which compiles once through Compile and then cycles through
// the inputs. Compile registers the text as a single logging script and gives null when no script
// comes back, which RunLines turns into a skipped case. Generating and compiling are not timed.
std::shared_ptr<PlScript> Compile(const std::string& text) {
  Scripts s = NewScripts({{"b.p", text}}, {WithCat(point::Category::kLogging)});
  return s.scripts.empty() ? nullptr : s.scripts.begin()->second;
}

std::vector<std::string> AccessLines() {
  std::vector<std::string> out;
  for (int i = 0; i < 1000; ++i) {
    out.push_back(
        absl::StrCat("10.0.", i % 256, ".", i % 97, " - - [27/Feb/2021:14:14:", 10 + i % 50,
                     " +0800] \"GET /api/v1/items/", i, "?page=2 HTTP/1.1\" 200 ", 512 + i,
                     " \"https://example.com/start\" \"Mozilla/5.0 (X11; Linux x86_64) "
                     "AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36\""));
  }
  return out;
}

std::vector<std::string> JsonDocs() {
  std::vector<std::string> out;
  for (int i = 0; i < 1000; ++i) {
    std::string doc =
        absl::StrCat(R"({"level": "info", "ts": "2021-02-27T14:14:20Z", "trace": {"id": ")", i,
                     R"(", "span": 7}, "user": {"name": "alice", "id": )", i, R"(}, )");
    // Filler goes after the keys the scripts ask for. Each pair ends in a comma, so the msg member
    // must follow to close the object validly.
    for (int k = 0; doc.size() < 1000; ++k)
      absl::StrAppend(&doc, "\"attr", k, "\": \"value-", k, "\", ");
    absl::StrAppend(&doc, R"("msg": "request done"})");
    out.push_back(std::move(doc));
  }
  return out;
}

std::vector<std::string> KVLines() {
  std::vector<std::string> out;
  for (int i = 0; i < 1000; ++i) {
    std::string line;
    for (int k = 0; line.size() < 190; ++k) absl::StrAppend(&line, "key", k, "=value", i + k, " ");
    absl::StrAppend(&line, "user=u", i);
    out.push_back(std::move(line));
  }
  return out;
}

void RunLines(benchmark::State& state, const std::string& script_text,
              const std::vector<std::string>& lines) {
  auto script = Compile(script_text);
  if (script == nullptr) {
    state.SkipWithError("script does not compile");
    return;
  }
  // The index runs on across iterations and wraps by the modulo, so lines must not be empty.
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const std::string& line = lines[i++ % lines.size()];
    // A new point per run keeps fields extracted from one line out of the next; the line is its
    // only field.
    auto pt =
        NewPlPoint(point::Category::kLogging, "m", {}, {{"message", line}}, absl::FromUnixNanos(1));
    benchmark::DoNotOptimize(script->Engine()->Run(pt.get()));
    // Line lengths differ, so bytes are summed as they are used and not derived from the iteration
    // count.
    bytes += line.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_GrokCombinedApacheLog(benchmark::State& state) {
  RunLines(state, "grok(_, \"%{COMBINEDAPACHELOG}\")", AccessLines());
}
BENCHMARK(BM_GrokCombinedApacheLog);

// The key=value lines hold no bracketed time or quoted request, so the pattern fails on all of
// them and the cost of a miss is measured.
void BM_GrokNoMatch(benchmark::State& state) {
  RunLines(state, "grok(_, \"%{COMBINEDAPACHELOG}\")", KVLines());
}
BENCHMARK(BM_GrokNoMatch);

void BM_JsonThreeKeys(benchmark::State& state) {
  RunLines(state, "json(_, level)\njson(_, trace.id)\njson(_, user.name)", JsonDocs());
}
BENCHMARK(BM_JsonThreeKeys);

// Takes the same three paths from the same documents as BM_JsonThreeKeys, so the two built-ins
// compare directly.
void BM_GjsonThreeKeys(benchmark::State& state) {
  RunLines(state, "gjson(_, \"level\")\ngjson(_, \"trace.id\")\ngjson(_, \"user.name\")",
           JsonDocs());
}
BENCHMARK(BM_GjsonThreeKeys);

// Keeps four keys out of the 13 to 15 numbered ones plus user. key9 is present in every line, as
// the first ten pairs take at most 149 bytes of the 190 to fill.
void BM_KVSplit(benchmark::State& state) {
  RunLines(state, "kv_split(_, include_keys = [\"key1\", \"key5\", \"key9\", \"user\"])",
           KVLines());
}
BENCHMARK(BM_KVSplit);

}  // namespace
}  // namespace qv::scripthost
