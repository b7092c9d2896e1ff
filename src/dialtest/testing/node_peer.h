#pragma once
// For tests: a loopback peer written in node (a websocket or gRPC server of
// the npm registry, independent of our code), started from a script given
// by its path in the repository. The script prints one line per event to stdout, the
// first being {"port":N} once it listens. Modules come from QV_NODE_MODULES,
// else the directory scripts/deps.sh installs them into.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/test_source_dir.h"

extern char** environ;

namespace qv::dialtest::testing {

inline std::string NodeModulesDir() {
  if (const char* d = std::getenv("QV_NODE_MODULES"); d != nullptr && *d) return d;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.cache/quorvel-node/node_modules";
}

// Empty when node or one of the modules is missing; else "".
inline std::string MissingNodePeer(const std::vector<std::string>& modules) {
  if (access("/usr/bin/node", X_OK) != 0) return "node is not installed";
  for (const std::string& m : modules) {
    if (!std::filesystem::exists(NodeModulesDir() + "/" + m)) {
      return "npm module " + m + " is missing (run scripts/deps.sh)";
    }
  }
  return "";
}

class NodePeer {
 public:
  NodePeer(const std::string& script, const std::vector<std::string>& args) {
    const std::string path = (base::TestSourceDir() / script).string();
    std::vector<std::string> argv_s = {"/usr/bin/node", path};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = {"NODE_PATH=" + NodeModulesDir()};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("NODE_PATH=", 0) != 0) env_s.emplace_back(*e);
    }
    std::vector<char*> env;
    for (std::string& e : env_s) env.push_back(e.data());
    env.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
    const std::string first = NextLine();
    const size_t colon = first.find(':');
    if (first.rfind("{\"port\":", 0) == 0 && colon != std::string::npos) {
      port_ = std::atoi(first.c_str() + colon + 1);
    }
  }
  ~NodePeer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ != nullptr) fclose(out_);
  }
  NodePeer(const NodePeer&) = delete;
  NodePeer& operator=(const NodePeer&) = delete;

  int port() const { return port_; }
  // The next line the peer printed; "" when it ended.
  std::string NextLine() {
    if (out_ == nullptr) return "";
    char* line = nullptr;
    size_t cap = 0;
    const ssize_t n = getline(&line, &cap, out_);
    std::string s = n > 0 ? std::string(line, static_cast<size_t>(n)) : "";
    free(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
};

}  // namespace qv::dialtest::testing
