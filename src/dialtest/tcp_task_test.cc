/*
 * Runs TCP dial tasks against real loopback sockets: a listener thread plays the peer, JSON text
 * becomes a task, and the shared run helper checks, renders and runs it before tags and fields are
 * compared. The kernel picks the listener's port, so the listener has to exist before the JSON
 * that names it. ServeOnce is called before the run, and the listener's destructor ends its
 * thread. The last two tests need no peer: they look at rejected settings, at the raw task text
 * and at the registered kind.
 */
#include "dialtest/tcp_task.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "dialtest/kinds.h"
#include "dialtest/testing/run_task.h"
#include "gtest/gtest.h"

namespace qv::dialtest {
namespace tcp_task_test {

// A loopback TCP listener that accepts one connection per answer and, when
// the client writes, answers with `reply` (closing silently when empty).
class Listener {
 public:
  // The port stays zero in the address, so bind picks a free one and getsockname reads it back for
  // port(). A failed step only clears ok_, which lets the caller choose between failing the test
  // and skipping it, as the IPv6 test does. With listening false the port is held but connections
  // to it are refused.
  explicit Listener(bool ipv6 = false, bool listening = true) {
    fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (ipv6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof(*a);
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof(*a);
    }
    // The order matters: getsockname overwrites the address with the bound one, so it can only
    // follow bind, and the port below is read from that result.
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) == 0 &&
          (!listening || listen(fd_, 4) == 0) &&
          getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0;
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ~Listener() {
    shutdown(fd_, SHUT_RDWR);  // wakes an accept that no client answered
    // Joining before close keeps the thread from using a descriptor number that is already closed.
    // It also has to happen because destroying a joinable std::thread ends the process.
    if (server_.joinable()) server_.join();
    close(fd_);
  }

  // Serves one connection in the background.
  void ServeOnce(std::string reply) {
    // The thread owns its copy of the reply but reaches the socket through this, which the join in
    // the destructor keeps valid. Call it once per listener: assigning over a thread that is still
    // joinable ends the process.
    server_ = std::thread([this, reply = std::move(reply)] {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[256];
      // A client that connects and closes without writing gives 0 here, so nothing is recorded and
      // no reply is sent.
      if (recv(c, buf, sizeof(buf), 0) > 0) {
        received = std::string(buf, 4);
        // MSG_NOSIGNAL turns a write to a client that has already gone into an error return
        // instead of a SIGPIPE that would end the test process.
        if (!reply.empty()) send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      close(c);
    });
  }

  bool ok() const { return ok_; }
  std::string port() const { return std::to_string(port_); }
  std::string received;

 private:
  int fd_ = -1;
  bool ok_ = false;
  int port_ = 0;
  std::thread server_;
};

// Gives null after recording a test failure when the JSON does not decode. The downcast relies on
// NewTask handing back the TCPTask that was passed to it.
std::unique_ptr<TCPTask> NewTCP(const std::string& json) {
  absl::StatusOr<std::unique_ptr<TaskChild>> t = NewTask(json, std::make_unique<TCPTask>());
  EXPECT_TRUE(t.ok()) << t.status();
  if (!t.ok()) return nullptr;
  return std::unique_ptr<TCPTask>(static_cast<TCPTask*>(t->release()));
}

// Host and port are pasted in without escaping, and rest is raw JSON members placed after a comma,
// so it must not be empty. For example, host h, port 1 and rest "a":2 end the object with
// "host":"h","port":"1","a":2}.
std::string TaskJSON(const std::string& host, const std::string& port, const std::string& rest) {
  return absl::StrCat(R"({"name":"t","status":"OK","frequency":"1m","host":")", host,
                      R"(","port":")", port, R"(",)", rest, "}");
}

TEST(TCPTaskTest, ExchangesMessageWithLoopbackPeer) {
  Listener l;
  ASSERT_TRUE(l.ok());
  // The reply holds characters that some JSON encoders escape; the response_message field below
  // must still carry them unchanged.
  l.ServeOnce("pong<&>");
  auto t = NewTCP(TaskJSON("127.0.0.1", l.port(),
                           R"("message":"ping","success_when":[{"response_time":[{"target":"5s"}],)"
                           R"("response_message":[{"contains":"pong"}]}],"tags":{"proto":"x"})"));
  ASSERT_NE(t, nullptr);
  Result r = testing::RunChecked(*t);
  EXPECT_EQ(l.received, "ping");
  EXPECT_EQ(r.tags["status"], "OK");
  EXPECT_EQ(r.tags["proto"], "x");  // task tags override
  EXPECT_EQ(r.tags["dest_ip"], "127.0.0.1");
  EXPECT_EQ(r.tags["dest_port"], l.port());
  EXPECT_EQ(testing::FieldText(r, "success"), "1");
  EXPECT_EQ(testing::FieldText(r, "response_message"), "pong<&>");
  // The host is a literal address, so no name lookup adds to the time and both fields must agree.
  EXPECT_EQ(testing::FieldText(r, "response_time"), testing::FieldText(r, "response_time_with_dns"));
  // The message JSON is expected to hold the response time alone; the reply text appears in its
  // own field.
  EXPECT_EQ(testing::FieldText(r, "message"), absl::StrCat(R"({"response_time":)", testing::FieldText(r, "response_time"), "}"));
  EXPECT_EQ(testing::FieldText(r, "fail_reason"), "<absent>");
  EXPECT_EQ(testing::FieldText(r, "hops"), "<absent>");
}

TEST(TCPTaskTest, DialsIPv6LiteralInBrackets) {
  Listener l(/*ipv6=*/true);
  if (!l.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  l.ServeOnce("");
  // The host is written without brackets and dest_ip must come back without them too. No message
  // is set, so a successful connect is all that the rule needs.
  auto t = NewTCP(TaskJSON("::1", l.port(), R"("success_when":[{"response_time":[{"target":"5s"}]}])"));
  Result r = testing::RunChecked(*t);
  EXPECT_EQ(r.tags["status"], "OK");
  EXPECT_EQ(r.tags["dest_ip"], "::1");
}

TEST(TCPTaskTest, RefusedConnectionReportsTheDialError) {
  Listener closed(false, /*listening=*/false);  // bound, never listening: refuses
  ASSERT_TRUE(closed.ok());
  auto t = NewTCP(TaskJSON("127.0.0.1", closed.port(),
                           R"("success_when":[{"response_time":[{"target":"5s"}]}])"));
  Result r = testing::RunChecked(*t);
  EXPECT_EQ(r.tags["status"], "FAIL");
  // Both time fields are still present after a failed dial, with the value 0.
  EXPECT_EQ(testing::FieldText(r, "response_time"), "0");
  EXPECT_EQ(testing::FieldText(r, "response_time_with_dns"), "0");
  EXPECT_NE(testing::FieldText(r, "fail_reason").find("refused"), std::string::npos) << testing::FieldText(r, "fail_reason");
}

TEST(TCPTaskTest, KeepsOnlyTheFirst1024BytesOfTheAnswer) {
  Listener l;
  ASSERT_TRUE(l.ok());
  // The reply is longer than the limit, so 1976 of its 3000 bytes must be missing from the field.
  l.ServeOnce(std::string(3000, 'a'));
  auto t = NewTCP(TaskJSON("127.0.0.1", l.port(),
                           R"("message":"ping","success_when":[{"response_time":[{"target":"5s"}]}])"));
  Result r = testing::RunChecked(*t);
  EXPECT_EQ(testing::FieldText(r, "response_message"), std::string(1024, 'a'));
}

TEST(TCPTaskTest, PeerClosingWithoutAnswerIsTheErrorText) {
  Listener l;
  ASSERT_TRUE(l.ok());
  // The listener reads "ping" and closes, so the task's read meets the end of the stream. The 5s
  // limit itself is met, which is why the reason is exactly "EOF" with no rule text beside it.
  l.ServeOnce("");
  auto t = NewTCP(TaskJSON("127.0.0.1", l.port(),
                           R"("message":"ping","success_when":[{"response_time":[{"target":"5s"}]}])"));
  Result r = testing::RunChecked(*t);
  EXPECT_EQ(r.tags["status"], "FAIL");
  EXPECT_EQ(testing::FieldText(r, "fail_reason"), "EOF");
}

// An @ in fail_reason stands for text that changes from run to run, such as a measured time.
struct TCPRuleCase {
  const char* name;
  const char* rules;  // the keys after host and port
  const char* status;
  const char* fail_reason;  // "<absent>" when none
  const char* hops;         // the hops field, "<absent>" with the trace off
};

TEST(TCPTaskTest, JudgesByTheRules) {
  // An empty rule separates the two logics: under "or" nothing in it passes, so the task fails
  // with an empty reason, while the default logic finds nothing that failed. A hops key, even with
  // an empty list, asks for a trace. Without a tracer the hop reason is expected once per rule, so
  // twice for two rules and once for one, followed by the tracer's own error.
  const TCPRuleCase cases[] = {
      {"zero limit never passes", R"("success_when":[{"response_time":[{"target":"0s"}]}])", "FAIL",
       "TCP response time(@) larger equal than 0s", "<absent>"},
      {"empty rule with or fails", R"("success_when":[{}],"success_when_logic":"or")", "FAIL", "",
       "<absent>"},
      {"empty rule with and passes", R"("success_when":[{}])", "OK", "<absent>", "<absent>"},
      {"empty hops list turns the trace on", R"("success_when":[{"hops":[]},{}])", "FAIL",
       "traceroute failed with no hops;traceroute failed with no hops;traceroute is not available",
       "0"},
      {"or does not rescue an error text",
       R"("success_when":[{"response_time":[{"target":"5s"}],"hops":[]}],"success_when_logic":"or")",
       "FAIL", "traceroute failed with no hops;traceroute is not available", "0"},
      {"message rule on nothing read",
       R"("success_when":[{"response_message":[{"is":"x"}]}])", "FAIL", "@", "<absent>"},
  };
  for (const TCPRuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    Listener l;
    ASSERT_TRUE(l.ok());
    // No case sends a message, so the peer only has to accept.
    l.ServeOnce("");
    auto t = NewTCP(TaskJSON("127.0.0.1", l.port(), c.rules));
    ASSERT_NE(t, nullptr);
    Result r = testing::RunChecked(*t);
    EXPECT_EQ(r.tags["status"], c.status);
    std::string reason = testing::FieldText(r, "fail_reason");
    if (std::string(c.fail_reason).find('@') != std::string::npos) {
      // The measured part varies; compare the rest.
      const std::string want = c.fail_reason;
      // For "TCP response time(@) larger equal than 0s" the text up to the opening bracket must
      // start the reason and the text from the closing bracket must end it.
      const size_t at = want.find('@');
      EXPECT_EQ(reason.substr(0, at), want.substr(0, at));
      EXPECT_TRUE(reason.ends_with(want.substr(at + 1))) << reason;
      // For a lone @ both parts are empty and match anything, so this line is what demands that a
      // reason exists.
      EXPECT_NE(reason, "<absent>");
    } else {
      EXPECT_EQ(reason, c.fail_reason);
    }
    EXPECT_EQ(testing::FieldText(r, "hops"), c.hops);
  }
}

// Replaces the tracer with a function that reports two hops, so both rules can be judged without
// sending probes: 2 is less than 3 and equal to 2.
TEST(TCPTaskTest, JudgesTheHopsOfTheInstalledTracer) {
  Listener l;
  ASSERT_TRUE(l.ok());
  l.ServeOnce("");
  auto t = NewTCP(TaskJSON("127.0.0.1", l.port(),
                           R"("traceroute_config":{"hops":5},)"
                           R"("success_when":[{"hops":[{"op":"lt","target":3},{"op":"eq","target":2}]}])"));
  std::string traced;
  int asked_hops = -1;
  // The lambda writes to the test's locals by reference, so it must not be called after the test
  // returns.
  t->tracer = [&](std::string_view ip, const std::optional<TracerouteOption>& cfg)
      -> absl::StatusOr<TraceResult> {
    traced = std::string(ip);
    // The value -1 would show that the traceroute_config of the JSON never reached the tracer.
    asked_hops = cfg.has_value() ? cfg->Hops : -1;
    return TraceResult{2, R"([{"total":1},{"total":1}])"};
  };
  Result r = testing::RunChecked(*t);
  EXPECT_EQ(traced, "127.0.0.1");
  EXPECT_EQ(asked_hops, 5);
  EXPECT_EQ(r.tags["status"], "OK");
  EXPECT_EQ(testing::FieldText(r, "hops"), "2");
  EXPECT_EQ(testing::FieldText(r, "traceroute"), R"([{"total":1},{"total":1}])");
}

TEST(TCPTaskTest, RejectsBadSettings) {
  struct BadCase {
    const char* json;
    const char* error;
  };
  const BadCase cases[] = {
      {R"({"host":"h","port":"1"})", "no any check rule"},
      {R"({"host":"h","port":"1","timeout":"ten","success_when":[{}]})",
       R"(time: invalid duration "ten")"},
      {R"({"host":"h","port":"1","success_when":[{"response_time":[{"target":"1"}]}]})",
       R"(time: missing unit in duration "1")"},
      {R"({"host":"h","port":"1","success_when":[{"response_message":[{"match_regex":"("}]}]})",
       "missing ): ("},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.json);
    auto t = NewTCP(c.json);
    ASSERT_NE(t, nullptr);
    // These settings decode without complaint, so NewTCP succeeds and the error has to come from
    // this call. Only a part of the message is compared, which leaves room for text around it.
    absl::Status s = t->RenderTemplateAndInit(nullptr);
    EXPECT_NE(std::string(s.message()).find(c.error), std::string::npos) << s;
  }
  EXPECT_EQ(NewTCP(R"({"port":"1"})")->CheckTask().message(), "host should not be empty");
  EXPECT_EQ(NewTCP(R"({"host":"h"})")->CheckTask().message(), "port should not be empty");
}

TEST(TCPTaskTest, RawTaskKeepsOwnKeysInOrder) {
  // The port is a template and comes before the host here. The raw text must keep the template
  // unrendered, put the keys in the task's own order, write unset keys with empty values and leave
  // out the shared key "name".
  auto t = NewTCP(R"({"name":"n","port":"{{.x}}","host":"h","success_when":[{"hops":[{"op":"eq","target":1}]}]})");
  EXPECT_EQ(testing::FieldText(t->GetResults(), "task"),
            R"({"host":"h","port":"{{.x}}","message":"","timeout":"","enable_traceroute":false,)"
            R"("traceroute_config":null,"success_when":[{"hops":[{"op":"eq","target":1}]}],)"
            R"("success_when_logic":""})");
  // Registration has to come before NewKind can find "tcp".
  RegisterTCPKind();
  absl::StatusOr<std::unique_ptr<TaskChild>> k = NewKind("tcp");
  ASSERT_TRUE(k.ok());
  EXPECT_EQ((*k)->Class(), "TCP");
  EXPECT_EQ((*k)->MetricName(), "tcp_dial_testing");
}

}  // namespace tcp_task_test
}  // namespace qv::dialtest
