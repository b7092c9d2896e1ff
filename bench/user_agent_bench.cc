// User-Agent parsing (the user_agent built-in's cost per point) over 1 000
// real client strings: browsers, robots and mobile apps, taken from the test
// files of Debian's uap-core package (scripts/deps.sh installs it). The case
// skips itself when the files are missing.

#include <benchmark/benchmark.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "textproc/user_agent.h"

namespace {

// The user_agent_string values of a uap-core test file, unquoted.
void ReadStrings(const std::string& path, std::vector<std::string>* out) {
  std::ifstream in(path);
  const std::string key = "user_agent_string:";
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find(key);
    if (at == std::string::npos) continue;
    std::string v = line.substr(at + key.size());
    v.erase(0, v.find_first_not_of(' '));
    if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front()) {
      char q = v.front();
      v = v.substr(1, v.size() - 2);
      if (q == '\'') {
        for (size_t i = 0; (i = v.find("''", i)) != std::string::npos; ++i) v.erase(i, 1);
      }
    }
    out->push_back(std::move(v));
  }
}

// 1 000 distinct strings, spread evenly over both files.
std::vector<std::string> Corpus() {
  std::vector<std::string> all;
  ReadStrings("/usr/share/uap-core/tests/test_ua.yaml", &all);
  ReadStrings("/usr/share/uap-core/tests/test_device.yaml", &all);
  std::set<std::string> seen;
  std::vector<std::string> unique;
  for (std::string& s : all) {
    if (seen.insert(s).second) unique.push_back(std::move(s));
  }
  std::vector<std::string> out;
  if (unique.size() < 1000) return out;
  for (size_t i = 0; i < 1000; ++i) out.push_back(unique[i * unique.size() / 1000]);
  return out;
}

void BM_ParseUserAgent(benchmark::State& state) {
  static const std::vector<std::string> corpus = Corpus();
  if (corpus.empty()) {
    state.SkipWithError("uap-core test files not found (apt-get install uap-core)");
    return;
  }
  size_t bytes = 0;
  for (const std::string& s : corpus) bytes += s.size();
  for (auto _ : state) {
    for (const std::string& s : corpus) benchmark::DoNotOptimize(qv::textproc::ParseUserAgent(s));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ParseUserAgent);

void BM_ParseUserAgentHuge(benchmark::State& state) {
  const std::string text = "Mozilla/5.0 (" + std::string(100000, 'x') + ") Chrome/1.0";
  for (auto _ : state) benchmark::DoNotOptimize(qv::textproc::ParseUserAgent(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseUserAgentHuge);

}  // namespace
