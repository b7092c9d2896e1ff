#pragma once
// The corpus bench/gen_corpus.py writes: the lines of a file in
// $QV_BENCH_CORPUS, or nothing when the variable is unset or the file cannot
// be read (the corpus cases then skip themselves).

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace qv::bench {

inline std::optional<std::vector<std::string>> CorpusLines(const char* file) {
  const char* dir = std::getenv("QV_BENCH_CORPUS");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  std::ifstream in(std::string(dir) + "/" + file);
  if (!in) return std::nullopt;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(std::move(line));
  }
  if (lines.empty()) return std::nullopt;
  return lines;
}

inline constexpr const char* kNoCorpus = "set QV_BENCH_CORPUS to the output of bench/gen_corpus.py";

}  // namespace qv::bench
