#pragma once
// The corpus bench/gen_corpus.py writes: the lines or the whole text of a
// file in $QV_BENCH_CORPUS, or nothing when the variable is unset or the file
// cannot be read (the corpus cases then skip themselves).

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace qv::bench {

inline std::optional<std::ifstream> OpenCorpusFile(const char* file) {
  const char* dir = std::getenv("QV_BENCH_CORPUS");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  std::ifstream in(std::string(dir) + "/" + file, std::ios::binary);
  if (!in) return std::nullopt;
  return in;
}

inline std::optional<std::vector<std::string>> CorpusLines(const char* file) {
  std::optional<std::ifstream> opened = OpenCorpusFile(file);
  if (!opened) return std::nullopt;
  std::ifstream& in = *opened;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(std::move(line));
  }
  if (lines.empty()) return std::nullopt;
  return lines;
}

inline std::optional<std::string> CorpusText(const char* file) {
  std::optional<std::ifstream> in = OpenCorpusFile(file);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in->rdbuf();
  if (text.str().empty()) return std::nullopt;
  return std::move(text).str();
}

inline constexpr const char* kNoCorpus = "set QV_BENCH_CORPUS to the output of bench/gen_corpus.py";

}  // namespace qv::bench
