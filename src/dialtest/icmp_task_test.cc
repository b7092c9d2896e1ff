/*
 * Builds ICMP dial tasks from JSON and checks the tags and fields of their results, the settings
 * they refuse and the JSON text they report. Most tests replace the task's `exchange`, `pause`,
 * `resolve` or `tracer` members between building and running it, which gives exact round trips and
 * error texts without a network. The two tests at the end leave the exchange alone and send real
 * packets inside network namespaces, and they are skipped when those can't be set up. A builder
 * that fails returns nullptr after recording the failure, so the tests that go on to use the task
 * assert on the pointer first.
 */
#include "dialtest/icmp_task.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "dialtest/kinds.h"
#include "dialtest/tcp_task.h"
#include "dialtest/testing/netns.h"
#include "dialtest/testing/run_task.h"
#include "gtest/gtest.h"

namespace qv::dialtest {
namespace icmp_task_test {

using absl::Milliseconds;

// A task of the kind NewKind makes for `type`, decoded from `json`.
template <typename Kind>
std::unique_ptr<Kind> MakeKind(std::string_view type, const std::string& json) {
  // Goes through the kind registry, so the kind must be registered beforehand, and the task comes
  // with whatever its factory installed, such as the route tracer.
  absl::StatusOr<std::unique_ptr<TaskChild>> k = NewKind(type);
  EXPECT_TRUE(k.ok()) << k.status();
  if (!k.ok()) return nullptr;
  absl::StatusOr<std::unique_ptr<TaskChild>> t = NewTask(json, *std::move(k));
  EXPECT_TRUE(t.ok()) << t.status();
  if (!t.ok()) return nullptr;
  // The cast is unchecked: `Kind` has to be the class that the registry makes for `type`.
  // release() hands the ownership from the StatusOr to the returned pointer.
  return std::unique_ptr<Kind>(static_cast<Kind*>(t->release()));
}

// Unlike MakeKind this constructs `Kind` directly, without the registry, so an ICMPTask keeps its
// default NoTracer until a test sets another tracer.
template <typename Kind>
std::unique_ptr<Kind> Make(const std::string& json) {
  absl::StatusOr<std::unique_ptr<TaskChild>> t = NewTask(json, std::make_unique<Kind>());
  EXPECT_TRUE(t.ok()) << t.status();
  if (!t.ok()) return nullptr;
  return std::unique_ptr<Kind>(static_cast<Kind*>(t->release()));
}

// `rest` is one or more JSON members without a leading comma or closing brace; both are added
// here. `host` is pasted in unescaped, so it must not hold quotes or backslashes.
std::string TaskJSON(const std::string& host, const std::string& rest) {
  return absl::StrCat(R"({"name":"t","status":"OK","frequency":"1m","host":")", host, R"(",)",
                      rest, "}");
}

// The task runs without its pauses.
void NoPauses(ICMPTask& t) {
  // Returning true lets the series go on to its next echo.
  t.pause = [](absl::Duration) { return true; };
}

// Gives the same answer for whatever name is asked and ignores the deadline. The answer is
// captured by copy, so it outlives the caller's argument.
HostResolver Answering(absl::StatusOr<std::vector<std::string>> answer) {
  return [answer](std::string_view, absl::Time) { return answer; };
}

// A zero round trip from the exchange stands for a lost packet; the others count as replies. The
// statistics follow from the scripted values alone, so the fail reasons can be compared as exact
// text.
TEST(ICMPTaskTest, JudgesTheStatisticsByTheRules) {
  const absl::Duration lost = absl::ZeroDuration();
  struct Case {
    const char* name;
    std::vector<absl::Duration> rtts;
    std::string rules;
    std::string status, fail_reason;
  };
  // Worked numbers: 10 ms and 20 ms average 15 ms, below the 16 ms limit. Both lie 5 ms from that
  // mean, so the deviation is 5000 µs (divided by n, not n - 1), and "lt" 5000 fails on equality.
  // Two losses in three give 66.67 %, over the limit of 50, but with "or" the one received packet
  // satisfies the other check. The failures of a run are joined by ";".
  const Case cases[] = {
      {"all lost", {lost, lost},
       R"("success_when":[{"response_time":[{"func":"avg","op":"lt","target":"1s"}],)"
       R"("packets":[{"op":"geq","target":1}]}])",
       "FAIL", "all packets lost;packets received check failed: 0 is less equal than target 1"},
      {"average below the limit", {Milliseconds(10), Milliseconds(20)},
       R"("success_when":[{"response_time":[{"func":"avg","op":"lt","target":"16ms"}]}])", "OK",
       "<absent>"},
      {"deviation over the limit", {Milliseconds(10), Milliseconds(20)},
       R"("success_when":[{"response_time":[{"func":"std","op":"lt","target":"5ms"}]}])", "FAIL",
       "ICMP round-trip(std) check failed: 5000 is greater equal than target 5000"},
      {"an unknown statistic compares 0", {Milliseconds(10)},
       R"("success_when":[{"response_time":[{"func":"median","op":"eq","target":"0s"}]}])", "OK",
       "<absent>"},
      {"loss rule", {lost, Milliseconds(1), lost},
       R"("success_when":[{"packet_loss_percent":[{"op":"leq","target":50}]}])", "FAIL",
       "packet_loss_percent check failed: 66.66666666666666 is greater than target 50"},
      {"or: one check passing is enough", {lost, Milliseconds(1), lost},
       R"("success_when":[{"packet_loss_percent":[{"op":"leq","target":50}],)"
       R"("packets":[{"op":"eq","target":1}]}],"success_when_logic":"or")",
       "OK", "<absent>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The packet count equals the number of scripted round trips: one echo more would take the
    // front of an empty deque.
    auto t = Make<ICMPTask>(TaskJSON("h", absl::StrCat(R"("packet_count":)", c.rtts.size(), ",",
                                                       c.rules)));
    ASSERT_NE(t, nullptr);
    NoPauses(*t);
    // The lambda below is not mutable, so it could not pop from a deque held by value; through the
    // shared pointer, copies of the lambda also use up one common script.
    auto rtts = std::make_shared<std::deque<absl::Duration>>(c.rtts.begin(), c.rtts.end());
    t->exchange = [rtts](absl::Duration, std::string_view) -> absl::StatusOr<absl::Duration> {
      absl::Duration d = rtts->front();
      rtts->pop_front();
      return d;
    };
    Result r = testing::RunChecked(*t);
    EXPECT_EQ(r.tags["status"], c.status);
    // "<absent>" is what FieldText gives for a field that the result doesn't have, which is how a
    // passing case shows that there is no fail reason.
    EXPECT_EQ(testing::FieldText(r, "fail_reason"), c.fail_reason);
    EXPECT_EQ(testing::FieldText(r, "packets_sent"), std::to_string(c.rtts.size()));
    EXPECT_EQ(r.tags["proto"], "icmp");
    // No rule here has a "hops" key and tracing isn't enabled, so no hop count may be reported.
    EXPECT_EQ(testing::FieldText(r, "hops"), "<absent>");
  }
}

// The limit is inclusive: 100 passes and 101 is refused. CheckTask finds this by itself, before a
// run sends anything.
TEST(ICMPTaskTest, PacketCountIsBounded) {
  for (int count : {kMaxPacketCount, kMaxPacketCount + 1}) {
    auto t = Make<ICMPTask>(
        TaskJSON("h", absl::StrCat(R"("packet_count":)", count, R"(,"success_when":[{}])")));
    ASSERT_NE(t, nullptr);
    absl::Status s = t->CheckTask();
    if (count == kMaxPacketCount) {
      EXPECT_TRUE(s.ok()) << s;
    } else {
      EXPECT_EQ(s.message(), "packet_count should not be more than 100");
    }
  }
}

// The pauses are real here (3 s after each of 100 echoes): a stop from
// another thread ends the series with the echoes made so far.
TEST(ICMPTaskTest, AStopEndsThePauses) {
  auto t = Make<ICMPTask>(TaskJSON("h", R"("packet_count":100,"success_when":[{}])"));
  ASSERT_NE(t, nullptr);
  // Atomic because the exchange counts on the run thread while the test thread polls.
  std::atomic<int> echoes = 0;
  t->exchange = [&](absl::Duration, std::string_view) -> absl::StatusOr<absl::Duration> {
    ++echoes;
    return Milliseconds(1);
  };
  const absl::Time start = absl::Now();
  std::thread run([&] { testing::RunChecked(*t); });
  while (echoes.load() == 0) absl::SleepFor(Milliseconds(5));
  // The first echo has been counted, so the stop meets the run at the latest in the 3 s pause
  // after it. A stop that comes just before that pause begins has to end the series too.
  t->Stop();
  run.join();
  // Uninterrupted, 100 pauses of 3 s would take about 300 s, so 30 s tells the two outcomes apart
  // even on a slow machine.
  EXPECT_LT(absl::Now() - start, absl::Seconds(30)) << "the pauses outlived the stop";
  EXPECT_EQ(echoes.load(), 1);
  // Read after the join, when the run thread no longer touches the task. The result counts the
  // echoes made, not the 100 asked for.
  EXPECT_EQ(testing::FieldText(t->GetResults(), "packets_sent"), "1");
}

TEST(ICMPTaskTest, ReportsRoundTripsInMicrosAndMillis) {
  auto t = Make<ICMPTask>(TaskJSON("h", R"("packet_count":2,"success_when":[{}])"));
  ASSERT_NE(t, nullptr);
  // Records the requested pauses instead of waiting for them.
  std::vector<absl::Duration> pauses;
  t->pause = [&](absl::Duration d) {
    pauses.push_back(d);
    return true;
  };
  // The second value, 1500 ns, is 1.5 µs: it shows that fractions of a microsecond are kept in the
  // microsecond fields.
  auto rtts = std::make_shared<std::deque<absl::Duration>>(
      std::deque<absl::Duration>{absl::Microseconds(1234567), absl::Nanoseconds(1500)});
  t->exchange = [rtts](absl::Duration, std::string_view) -> absl::StatusOr<absl::Duration> {
    absl::Duration d = rtts->front();
    rtts->pop_front();
    return d;
  };
  Result r = testing::RunChecked(*t);
  EXPECT_EQ(r.tags["status"], "OK");
  // Two echoes ask for two pauses, so the last echo is followed by one as well.
  EXPECT_EQ(pauses, std::vector<absl::Duration>(2, absl::Seconds(3)));
  // The plain fields are in microseconds, and the millisecond ones are rounded to three decimals:
  // 1.5 µs is 0.0015 ms and shows as 0.002. The average is (1234567 + 1.5) / 2 = 617284.25 µs, or
  // 617.284 ms.
  EXPECT_EQ(testing::FieldText(r, "min_round_trip_time"), "1.5");
  EXPECT_EQ(testing::FieldText(r, "min_round_trip_time_in_millis"), "0.002");
  EXPECT_EQ(testing::FieldText(r, "max_round_trip_time"), "1234567");
  EXPECT_EQ(testing::FieldText(r, "max_round_trip_time_in_millis"), "1234.567");
  EXPECT_EQ(testing::FieldText(r, "average_round_trip_time"), "617284.25");
  EXPECT_EQ(testing::FieldText(r, "average_round_trip_time_in_millis"), "617.284");
  EXPECT_EQ(testing::FieldText(r, "message"), R"({"average_round_trip_time":617284.25})");
}

// Covers which error text is left when the ping, the trace or both fail. Each case here ends in
// FAIL, and a trace that was asked for but failed reports 0 hops and an empty list, where an
// untraced run has neither field.
TEST(ICMPTaskTest, ErrorTextsOfPingAndTrace) {
  using Ips = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string host, rules;
    absl::StatusOr<Ips> answer;
    TraceFunc tracer;
    std::string fail_reason, hops, traceroute;
  };
  const absl::Status nohost = absl::NotFoundError("lookup nohost.test: no such host");
  // Refuses other addresses than the first one that the "hops judged" case resolves to, so that
  // case also shows which of several addresses gets traced.
  const TraceFunc two_hops = [](std::string_view ip, const std::optional<TracerouteOption>&)
      -> absl::StatusOr<TraceResult> {
    if (ip != "10.0.0.9") return absl::InternalError("traced the wrong address");
    return TraceResult{2, "[1,2]"};
  };
  // An empty "hops" list has nothing to judge but still turns the trace on, as "enable_traceroute"
  // does. That is the one difference between the first two cases: with the trace on, its lookup
  // error takes the place of the ping's.
  const Case cases[] = {
      {"unresolvable host", "nohost.test", R"("success_when":[{}])", nohost, NoTracer,
       "ping failed: error resolving address: lookup nohost.test: no such host", "<absent>",
       "<absent>"},
      {"the trace's lookup error replaces the ping's", "nohost.test",
       R"("success_when":[{"hops":[]}])", nohost, NoTracer,
       "traceroute failed with no hops;lookup nohost.test: no such host", "0", "[]"},
      {"no address for the trace", "empty.test", R"("success_when":[{"hops":[]}])", Ips{},
       NoTracer, "traceroute failed with no hops;invalid host: empty.test, found no ip record",
       "0", "[]"},
      {"trace error", "10.0.0.9", R"("enable_traceroute":true,"success_when":[{}])", Ips{"10.0.0.9"},
       NoTracer, "traceroute failed with no hops;traceroute is not available", "0", "[]"},
      {"hops judged", "named.test", R"("success_when":[{"hops":[{"op":"eq","target":3}]}])",
       Ips{"10.0.0.9", "10.0.0.10"}, two_hops,
       "traceroute hops check failed: 2 is not equal to target 3", "2", "[1,2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = Make<ICMPTask>(TaskJSON(c.host, R"("packet_count":1,)" + c.rules));
    ASSERT_NE(t, nullptr);
    NoPauses(*t);
    t->resolve = Answering(c.answer);
    t->tracer = c.tracer;
    // With a failing lookup the exchange stays empty, so the run uses the real ping over `resolve`
    // and meets the error there, before any packet is sent. Otherwise the faked reply makes the
    // ping succeed and leaves the trace as the source of the failure.
    if (c.answer.ok()) {
      t->exchange = [](absl::Duration, std::string_view) -> absl::StatusOr<absl::Duration> {
        return Milliseconds(1);
      };
    }
    Result r = testing::RunChecked(*t);
    EXPECT_EQ(r.tags["status"], "FAIL");
    EXPECT_EQ(testing::FieldText(r, "fail_reason"), c.fail_reason);
    EXPECT_EQ(testing::FieldText(r, "hops"), c.hops);
    EXPECT_EQ(testing::FieldText(r, "traceroute"), c.traceroute);
    // When no echo could be made, the loss keeps its starting value of 100.
    if (!c.answer.ok()) { EXPECT_EQ(testing::FieldText(r, "packet_loss_percent"), "100"); }
  }
}

TEST(ICMPTaskTest, RejectsBadSettings) {
  struct BadCase {
    const char* json;
    const char* error;
  };
  const BadCase cases[] = {
      {R"({"host":"h"})", "no any check rule"},
      {R"({"host":"h","timeout":"ten","success_when":[{}]})", R"(time: invalid duration "ten")"},
      {R"({"host":"h","success_when":[{"response_time":[{"target":"1"}]}]})",
       R"(time: missing unit in duration "1")"},
      {R"({"host":"h","success_when":[{"packets":3}]})",
       "json: cannot unmarshal number 3 into Go struct field packets of type ValueSuccess"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.json);
    absl::StatusOr<std::unique_ptr<TaskChild>> t = NewTask(c.json, std::make_unique<ICMPTask>());
    // Some settings fail while decoding, such as the number given for "packets", others when the
    // task is initialised, such as a duration that doesn't parse. Either error will do. Had both
    // steps passed, the message would be empty and the search below would fail the test.
    absl::Status s = t.ok() ? (*t)->RenderTemplateAndInit(nullptr) : t.status();
    EXPECT_NE(std::string(s.message()).find(c.error), std::string::npos) << s;
  }
  EXPECT_EQ(Make<ICMPTask>(R"({"packet_count":1})")->CheckTask().message(),
            "host should not be empty");
}

// The "task" field is read before rendering, so the template in the host shows as written and the
// defaults are not filled in yet. "RETRY" is accepted in another letter case and comes back as
// "Retry". The empty "hops" list is left out of the text, although it still counts for the task,
// as the check after rendering shows.
TEST(ICMPTaskTest, RawTaskKeepsOwnKeysInOrder) {
  auto t = Make<ICMPTask>(
      R"({"name":"n","host":"{{.h}}","traceroute_config":{"hops":3,"RETRY":1},)"
      R"("success_when":[{"hops":[],"response_time":[{"func":"avg","target":"1s"}]}]})");
  EXPECT_EQ(testing::FieldText(t->GetResults(), "task"),
            R"({"host":"{{.h}}","packet_count":0,"timeout":"","enable_traceroute":false,)"
            R"("traceroute_config":{"Hops":3,"Retry":1,"Timeout":""},)"
            R"("success_when":[{"response_time":[{"func":"avg","target":"1s"}]}],)"
            R"("success_when_logic":""})");
  ASSERT_TRUE(t->RenderTemplateAndInit(nullptr).ok());
  // A count of 0 becomes 3 during initialisation, and the present "hops" key switches the trace on
  // though "enable_traceroute" was not given.
  EXPECT_EQ(t->PacketCount, 3);
  EXPECT_TRUE(t->EnableTraceroute);
  EXPECT_EQ(t->Class(), "ICMP");
  EXPECT_EQ(t->MetricName(), "icmp_dial_testing");
}

TEST(ICMPTaskTest, PingsLoopback) {
  if (std::string why = testing::NetnsSkipReason(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* host;
    std::string status, fail_reason;
  };
  // The expected hop count of 1 is met by both IPv4 cases. The IPv6 case gets its two replies as
  // well, so its failure comes from the trace alone.
  const Case cases[] = {
      {"127.0.0.1", "OK", "<absent>"},
      {"localhost", "OK", "<absent>"},
      // Pinged over ICMPv6; the trace is IPv4 only.
      {"::1", "FAIL", "traceroute failed with no hops;start trace error: support ip version 4 only"},
  };
  RegisterICMPKind();
  // A loopback of its own: the host's loopback carries the echoes and traces
  // of every other test running at the same time. Loopback answers within
  // microseconds; the wide time-outs only bound how long a lost packet, which
  // fails the case, is waited for on a loaded machine.
  testing::Namespaces ns({"me"});
  ASSERT_EQ(ns.failed(), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // The kind is asked for in lower case here and in upper case in the next test; both names must
    // find it.
    auto t = MakeKind<ICMPTask>("icmp", TaskJSON(c.host, R"("packet_count":2,"timeout":"10s",)"
                                                         R"("traceroute_config":{"Timeout":"5s"},)"
                                                         R"("success_when":[{"packets":[{"op":"eq","target":2}],)"
                                                         R"("hops":[{"op":"eq","target":1}]}])"));
    ASSERT_NE(t, nullptr);
    NoPauses(*t);
    Result r;
    // Building the task needs no namespace, but its sockets must be opened inside "me", so the run
    // happens there.
    ns.Run("me", [&] { r = testing::RunChecked(*t); });
    EXPECT_EQ(r.tags["status"], c.status);
    EXPECT_EQ(testing::FieldText(r, "fail_reason"), c.fail_reason);
    EXPECT_EQ(testing::FieldText(r, "packets_received"), "2");
  }
}

// The kinds made through the registry trace with the route tracer: a TCP
// task and an ICMP task to a namespace peer one hop away.
TEST(ICMPTaskTest, RegisteredKindsTraceANamespacePeer) {
  if (std::string why = testing::NetnsSkipReason(); !why.empty()) GTEST_SKIP() << why;
  testing::Namespaces ns({"me", "peer"});
  ASSERT_EQ(ns.failed(), "");
  // Joins the namespaces by a veth pair whose second end is created right in the peer. With both
  // addresses in one /24 there is no router between them, which makes the distance exactly one
  // hop.
  ASSERT_EQ(testing::RunCommands({
                "ip -n " + ns.name("me") + " link add v0 type veth peer name v1 netns " +
                    ns.name("peer"),
                "ip -n " + ns.name("me") + " addr add 10.79.0.1/24 dev v0",
                "ip -n " + ns.name("peer") + " addr add 10.79.0.2/24 dev v1",
                "ip -n " + ns.name("me") + " link set v0 up",
                "ip -n " + ns.name("peer") + " link set v1 up",
            }),
            "");
  RegisterICMPKind();
  RegisterTCPKind();
  const std::string rules = R"("traceroute_config":{"Timeout":"1s"},"success_when":[{"hops":[{"op":"eq","target":1}]}])";
  Result icmp, tcp;
  std::string tcp_port;
  // The nesting matters: a socket belongs to the namespace it was opened in, so the listener stays
  // in "peer" while the inner Run makes the tasks connect from "me". An ASSERT in a lambda leaves
  // just that lambda; the results then stay empty and fail the status checks at the end.
  ns.Run("peer", [&] {
    // A listening socket completes connections without accepting them.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The address given to v1 above: 0x0a is 10 and 0x4f is 79.
    a.sin_addr.s_addr = htonl(0x0a4f0002);
    a.sin_port = htons(4719);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    ns.Run("me", [&] {
      auto it = MakeKind<ICMPTask>("ICMP", TaskJSON("10.79.0.2", R"("packet_count":1,)" + rules));
      ASSERT_NE(it, nullptr);
      NoPauses(*it);
      icmp = testing::RunChecked(*it);
      auto tk = MakeKind<TCPTask>("TCP", TaskJSON("10.79.0.2", R"("port":"4719",)" + rules));
      ASSERT_NE(tk, nullptr);
      tcp = testing::RunChecked(*tk);
    });
    // Closed after the inner Run, since the TCP task needs the listener for its whole run.
    close(fd);
  });
  for (Result* r : {&icmp, &tcp}) {
    EXPECT_EQ(r->tags["status"], "OK") << testing::FieldText(*r, "fail_reason");
    EXPECT_EQ(testing::FieldText(*r, "hops"), "1");
    EXPECT_NE(testing::FieldText(*r, "traceroute").find(R"("items":[{"ip":"10.79.0.2",)"), std::string::npos)
        << testing::FieldText(*r, "traceroute");
  }
}

}  // namespace icmp_task_test
}  // namespace qv::dialtest
