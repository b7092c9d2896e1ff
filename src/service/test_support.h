#pragma once
// Test helpers of the service layer: a temporary root directory standing for
// a host's file system and a command runner that records the tools called.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "service/runner.h"

namespace qv::service::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/qv-service-XXXXXX";
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

  // Writes `content` at `rel` (parents created) and returns the full path.
  std::string Write(const std::string& rel, const std::string& content,
                    unsigned mode = 0644) const {
    std::string full = path_ + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full, std::ios::binary | std::ios::trunc) << content;
    ::chmod(full.c_str(), mode);
    return full;
  }
  std::string Mkdir(const std::string& rel) const {
    std::string full = path_ + "/" + rel;
    std::filesystem::create_directories(full);
    return full;
  }

 private:
  std::string path_;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Records every call as "tool arg1 arg2 ..." and answers from a table keyed
// by the same text (a call missing from the table succeeds with no output).
class RecordingRunner : public CommandRunner {
 public:
  CommandResult Run(std::string_view name, bool, const std::vector<std::string>& args) override {
    std::string line(name);
    if (!args.empty()) line += " " + absl::StrJoin(args, " ");
    calls.push_back(line);
    auto it = answers.find(line);
    return it == answers.end() ? CommandResult{} : it->second;
  }
  std::optional<std::string> LookPath(std::string_view name) override {
    if (on_path.count(std::string(name))) return "/usr/bin/" + std::string(name);
    return std::nullopt;
  }

  void Answer(const std::string& line, std::string output) {
    answers[line] = CommandResult{0, std::move(output), absl::OkStatus()};
  }
  void AnswerExit(const std::string& line, int code, std::string output = "") {
    answers[line] = CommandResult{
        code, std::move(output),
        absl::UnknownError(code < 0 ? "signal: killed" : "exit status " + std::to_string(code))};
  }
  void AnswerNotRun(const std::string& line) {
    answers[line] = CommandResult{0, "", absl::InternalError("\"tool\" failed: not found")};
  }

  std::vector<std::string> calls;
  std::map<std::string, CommandResult> answers;
  std::set<std::string> on_path;
};

}  // namespace qv::service::testing
