/*
 * Stops and starts the agent's service through the functions held in a RestartHost, which lets a
 * caller replace the user lookup, the service and the time limit. A restart is a stop followed by
 * a start, and the start is skipped when the stop fails. The stop runs on a detached thread so
 * that the caller can give up after the limit, while install and start run on the caller's own
 * thread.
 */
#include "installer/road/restart.h"

#include <unistd.h>

#include <cstdio>
#include <future>
#include <thread>

#include "absl/strings/str_cat.h"
#include "base/logger.h"
#include "base/strview.h"
#include "base/user_lookup.h"

namespace qv::installer::road {

namespace {

absl::StatusOr<std::string> RealUserName() {
  const uid_t uid = ::getuid();
  // The account file is read directly (a static program has no name
  // service); the first entry with the uid wins.
  absl::StatusOr<std::string> name = absl::NotFoundError(absl::StrCat("user: unknown userid ", uid));
  FILE* f = std::fopen(std::string(base::kPasswdPath).c_str(), "r");
  if (f == nullptr) return name;
  char line[4096];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string_view l(line);
    // The three colons mark off the name and the uid. In "root:x:0:0:root:/root:/bin/sh" they are
    // at 4, 6 and 8, so the uid is the one character at 7. A line with fewer than three colons is
    // skipped, and the uid is compared as text.
    const size_t a = l.find(':');
    const size_t b = a == std::string_view::npos ? a : l.find(':', a + 1);
    const size_t c = b == std::string_view::npos ? b : l.find(':', b + 1);
    if (c == std::string_view::npos) continue;
    if (l.substr(b + 1, c - b - 1) == std::to_string(uid)) {
      name = std::string(l.substr(0, a));
      break;
    }
  }
  std::fclose(f);
  return name;
}

absl::Status IsRoot(const RestartHost& host) {
  absl::StatusOr<std::string> user = host.current_user();
  if (!user.ok()) return absl::Status(user.status().code(), absl::StrCat("get user failed: ", user.status().message()));
  if (*user != "root") return absl::PermissionDeniedError(absl::StrCat("not admin user, current is ", *user));
  return absl::OkStatus();
}

}  // namespace

RestartHost LocalRestartHost() {
  RestartHost host;
  host.current_user = RealUserName;
  return host;
}

absl::Status StopQuorvel(const RestartHost& host) {
  if (absl::Status s = IsRoot(host); !s.ok()) return s;
  absl::StatusOr<std::unique_ptr<service::Service>> svc = host.new_service();
  if (!svc.ok()) return svc.status();
  absl::StatusOr<service::Status> status = (*svc)->Status();
  if (!status.ok()) return status.status();
  // A stopped service counts as success without a stop request, which lets a restart go on to
  // start it.
  if (*status == service::Status::kStopped) return absl::OkStatus();
  base::SLogger("cmds")->Infof("stoping quorvel...");
  // The stop task owns the service and a one-place result, so it can finish
  // after the caller has given up without blocking or touching freed state.
  std::shared_ptr<service::Service> owned(std::move(*svc));
  auto result = std::make_shared<std::promise<absl::Status>>();
  std::future<absl::Status> done = result->get_future();
  std::thread([owned, result] { result->set_value(service::Control(*owned, "stop")); }).detach();
  // A future taken from a promise does not wait in its destructor, unlike one from std::async, so
  // returning on a timeout leaves at once while the thread keeps its own references.
  if (done.wait_for(std::chrono::nanoseconds(absl::ToInt64Nanoseconds(host.stop_limit))) !=
      std::future_status::ready) {
    return absl::DeadlineExceededError("quorvel.service stop-sigterm timed out");
  }
  return done.get();
}

absl::Status StartQuorvel(const RestartHost& host) {
  absl::StatusOr<std::unique_ptr<service::Service>> svc = host.new_service();
  if (!svc.ok()) return svc.status();
  absl::StatusOr<service::Status> status = (*svc)->Status();
  if (!status.ok()) return status.status();
  std::shared_ptr<base::Logger> l = base::SLogger("cmds");
  if (*status == service::Status::kRunning) {
    l->Infof("quorvel service is already running");
    return absl::OkStatus();
  }
  // Install is tried on any service that is not running, including one that is already installed,
  // so its failure is only logged and the start decides the result.
  if (absl::Status s = service::Control(**svc, "install"); !s.ok()) {
    l->Warnf("install service failed: %s, ignored", base::ToStd(s.message()));
  }
  return service::Control(**svc, "start");
}

// The root check sits in StopQuorvel, so it covers the start here too. A stop that timed out also
// ends the restart, and nothing is started while that stop may still be at work.
absl::Status RestartQuorvel(const RestartHost& host) {
  if (absl::Status s = StopQuorvel(host); !s.ok()) return s;
  return StartQuorvel(host);
}

}  // namespace qv::installer::road
