// New, Control and Run of the service layer core, with a fake backend.

#include "service/service.h"

#include <csignal>
#include <thread>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "service/backend.h"
#include "service/test_support.h"

namespace qv::service {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records which operation ran; `fail` makes every operation fail.
class FakeService : public Backend {
 public:
  // Derives from Backend and leaves Run, String and Platform alone, so the tests below exercise
  // the shared implementations of those.
  FakeService(std::shared_ptr<Interface> program, std::shared_ptr<Config> config)
      : Backend(std::move(program), "fake", std::move(config),
                Host{"", std::make_shared<testing::RecordingRunner>()}) {}
  absl::Status Install() override { return Call("Install"); }
  absl::Status Uninstall() override { return Call("Uninstall"); }
  absl::Status Start() override { return Call("Start"); }
  absl::Status Stop() override { return Call("Stop"); }
  absl::Status Restart() override { return Call("Restart"); }
  // Stands apart from the other operations: it isn't recorded and doesn't look at fail.
  absl::StatusOr<service::Status> Status() override { return Status::kRunning; }

  std::vector<std::string> calls;
  bool fail = false;

 private:
  // Records before it decides the result, so a failing operation still shows up in calls.
  absl::Status Call(std::string op) {
    calls.push_back(op);
    return fail ? ErrNotInstalled() : absl::OkStatus();
  }
};

// With the default empty display name, String() falls back to the name.
std::shared_ptr<Config> Named(std::string name, std::string display = "") {
  auto c = std::make_shared<Config>();
  c->Name = std::move(name);
  c->DisplayName = std::move(display);
  return c;
}

TEST(Control, RunsExactlyTheNamedAction) {
  FakeService svc(nullptr, Named("quorvel"));
  for (const char* action : {"start", "stop", "restart", "install", "uninstall"}) {
    EXPECT_TRUE(Control(svc, action).ok()) << action;
  }
  // Comparing the full list also catches an action that triggers a second operation.
  EXPECT_THAT(svc.calls, ElementsAre("Start", "Stop", "Restart", "Install", "Uninstall"));
}

TEST(Control, ReportsUnknownActionsAndFailures) {
  FakeService svc(nullptr, Named("quorvel", "Quorvel Agent"));
  // Actions are case-sensitive, so "Start" is unknown. The inner error becomes the cause in the
  // outer message, which names the service by its display name.
  EXPECT_EQ(Control(svc, "Start").message(), "Failed to Start Quorvel Agent: Unknown action Start");
  EXPECT_EQ(Control(svc, "reload").message(),
            "Failed to reload Quorvel Agent: Unknown action reload");
  // An unknown action must be refused before it reaches the service.
  EXPECT_THAT(svc.calls, IsEmpty());
  svc.fail = true;
  absl::Status s = Control(svc, "stop");
  EXPECT_EQ(s.message(), "Failed to stop Quorvel Agent: the service is not installed");
}

// A System whose detection result is fixed by the test, so the choice doesn't depend on the
// machine running it.
class FakeSystem : public System {
 public:
  explicit FakeSystem(bool detect) : detect_(detect) {}
  bool Detect() override { return detect_; }
  bool Interactive() override { return false; }
  absl::StatusOr<std::unique_ptr<Service>> New(std::shared_ptr<Interface> program,
                                               std::shared_ptr<Config> config) override {
    return std::make_unique<FakeService>(std::move(program), std::move(config));
  }
  std::string String() const override { return "fake"; }

 private:
  bool detect_;
};

TEST(New, ChecksNameFirstThenTheChosenSystem) {
  // The choice is process-wide and outlasts this test. No system matches here, so chosen is null
  // while the selection still counts as made.
  ChooseSystem({std::make_shared<FakeSystem>(false)});
  // Both errors apply to this call; getting the name error shows that the name is checked first.
  EXPECT_EQ(New(nullptr, Named("")).status(), ErrNameFieldRequired());
  EXPECT_EQ(New(nullptr, Named("x")).status(), ErrNoServiceSystemDetected());
  // The non-matching system comes first, so success means that selection went past it.
  ChooseSystem({std::make_shared<FakeSystem>(false), std::make_shared<FakeSystem>(true)});
  auto config = Named("x");
  auto svc = New(nullptr, config);
  ASSERT_TRUE(svc.ok());
  EXPECT_EQ((*svc)->Platform(), "fake");
  // The service sees later changes of the caller's record.
  config->DisplayName = "later";
  EXPECT_EQ((*svc)->String(), "later");
}

// Logs the hooks in call order; start_error is OK until a test sets it.
class RecordingProgram : public Interface {
 public:
  absl::Status Start(Service&) override {
    events.push_back("start");
    return start_error;
  }
  absl::Status Stop(Service&) override {
    events.push_back("stop");
    return absl::OkStatus();
  }
  std::vector<std::string> events;
  absl::Status start_error;
};

TEST(Run, StartsWaitsForRunWaitAndStops) {
  auto program = std::make_shared<RecordingProgram>();
  auto config = Named("x");
  // The wait function shares the event list, which places it between the hooks. It returns at
  // once, so Run goes on to Stop without any signal.
  config->Option.Set("RunWait", std::function<void()>([&] { program->events.push_back("wait"); }));
  FakeService svc(program, config);
  EXPECT_TRUE(svc.Run().ok());
  EXPECT_THAT(program->events, ElementsAre("start", "wait", "stop"));

  program->events.clear();
  // A failed Start ends Run with that very error: neither the wait nor the Stop hook may follow.
  program->start_error = absl::InternalError("boom");
  EXPECT_EQ(svc.Run().message(), "boom");
  EXPECT_THAT(program->events, ElementsAre("start"));
}

TEST(Run, WaitsForTerminationSignal) {
  auto program = std::make_shared<RecordingProgram>();
  // No RunWait option is set, so Run waits for a signal instead.
  FakeService svc(program, Named("x"));
  // Run blocks the calling thread, so the signal must come from another one, started beforehand.
  // The jthread joins itself at the end of the test.
  std::jthread killer([] {
    // Sends SIGTERM once Run's handler is in place, so the default action
    // never ends the test.
    struct sigaction current {};
    // Polls every 5 ms until SIGTERM no longer has its default action.
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::sigaction(SIGTERM, nullptr, &current);
    } while (current.sa_handler == SIG_DFL);
    ::kill(::getpid(), SIGTERM);
  });
  EXPECT_TRUE(svc.Run().ok());
  EXPECT_THAT(program->events, ElementsAre("start", "stop"));
}

}  // namespace
}  // namespace qv::service
