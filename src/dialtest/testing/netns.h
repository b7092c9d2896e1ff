#pragma once
// For tests: named network namespaces that a test builds with iproute2 and
// that go away with the holder (also when an assertion ends the test early),
// and running a function on a thread inside one of them. Names hold the
// process id and a counter, so parallel runs never meet.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace qv::dialtest::testing {

// Why namespace tests cannot run here; "" when they can.
inline std::string NetnsSkipReason() {
  if (geteuid() != 0) return "needs root to build network namespaces and open raw sockets";
  if (std::system("command -v ip >/dev/null 2>&1") != 0) return "iproute2 (ip) is missing";
  return "";
}

// Runs the commands in order; the first that fails, or "".
inline std::string RunCommands(const std::vector<std::string>& commands) {
  for (const std::string& c : commands) {
    if (std::system((c + " >/dev/null 2>&1").c_str()) != 0) return c;
  }
  return "";
}

class Namespaces {
 public:
  explicit Namespaces(const std::vector<std::string>& roles) {
    static std::atomic<int> counter{0};
    const std::string base = "qvdt" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    for (const std::string& r : roles) {
      const std::string name = base + "_" + r;
      if (RunCommands({"ip netns add " + name, "ip -n " + name + " link set lo up"}) != "") {
        failed_ = "ip netns add " + name;
        return;
      }
      names_[r] = name;
    }
  }
  ~Namespaces() {
    for (const auto& [role, name] : names_) RunCommands({"ip netns del " + name});
  }
  Namespaces(const Namespaces&) = delete;
  Namespaces& operator=(const Namespaces&) = delete;

  // The command that failed while building, or "".
  const std::string& failed() const { return failed_; }
  const std::string& name(const std::string& role) const { return names_.at(role); }
  // `command` run inside the role's namespace.
  std::string In(const std::string& role, const std::string& command) const {
    return "ip netns exec " + name(role) + " " + command;
  }

  // Runs `f` on a thread that has entered the role's namespace.
  void Run(const std::string& role, const std::function<void()>& f) const {
    const std::string path = "/run/netns/" + name(role);
    std::thread t([&] {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) std::abort();
      close(fd);
      f();
    });
    t.join();
  }

 private:
  std::map<std::string, std::string> names_;
  std::string failed_;
};

}  // namespace qv::dialtest::testing
