/*
 * Runs small scripts that call http_request and checks both what the script gets back and what a
 * loopback server received. The fixture's Call puts the server's URL into the script, runs it on a
 * new point and folds the outcome into one string, so "nil", a script error and an answer are
 * compared alike. Settings are process-wide: each test installs its own before its first call, and
 * TearDown restores the defaults. FakeNetwork stands in for name lookup and connecting where
 * destination rules or redirects matter, and StallingServer gives an answer that never completes.
 */
#include "scripthost/fn_net_http.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "net/dial.h"
#include "net/testing/stand_in_server.h"
#include "scripthost/fn_net_testing.h"

namespace qv::scripthost::netfn {
namespace {

using net::testing::ScriptedReply;
using net::testing::StandInServer;
using testing::Field;
using testing::FuncsLogCapture;
using testing::NewPoint;
using testing::RunScript;

// One deflate call is enough because the output buffer has the size deflateBound promises as an
// upper limit; a smaller buffer would need a loop.
std::string Gzip(const std::string& plain) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format, which is what Content-Encoding: gzip means.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, plain.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Cuts the buffer from the upper limit down to the bytes written; otherwise zero bytes would
  // follow the gzip trailer.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Names resolve from a table (a list of answers per name, one per lookup,
// the last repeating); "public" addresses are reached by connecting to the
// loopback port `public_port`, so no packet leaves the machine. Every lookup
// and every address asked for is recorded.
struct FakeNetwork {
  std::map<std::string, std::vector<std::vector<std::string>>> answers;
  int public_port = 0;
  mutable std::mutex mu;
  mutable std::vector<std::string> lookups, connects;

  // The returned function holds a pointer to this object, so the object must outlive every lookup
  // made through it. The same goes for Connector.
  net::Resolver Resolver() {
    return [this](std::string_view host, absl::Time) -> absl::StatusOr<std::vector<std::string>> {
      std::lock_guard lock(mu);
      std::string h(host);
      // Counted before the push, so the first lookup of a name sees n = 0 and takes its first
      // answer.
      size_t n = std::count(lookups.begin(), lookups.end(), h);
      lookups.push_back(h);
      auto it = answers.find(h);
      if (it == answers.end())
        return absl::NotFoundError(absl::StrCat("lookup ", h, ": no such host"));
      // With two answers, lookups 0, 1 and 2 take entries 0, 1 and 1. A name in the table needs at
      // least one answer, since size() - 1 wraps round on an empty list.
      return it->second[std::min(n, it->second.size() - 1)];
    };
  }
  // Goes through the addresses in order and returns the result of the first one it can dial,
  // success or failure; it does not fall back to a later address.
  net::Connector Connector() {
    return [this](const std::vector<std::string>& ips, std::string_view port, absl::Time deadline,
                  const net::ClientTrace* trace) -> absl::StatusOr<int> {
      std::vector<std::string> local;
      {
        std::lock_guard lock(mu);
        // The whole list is recorded before any dial, so addresses that are never tried appear in
        // it too. The lock is released before dialling.
        for (const std::string& ip : ips) connects.push_back(ip);
      }
      for (const std::string& ip : ips) {
        if (ip == "127.0.0.1")
          return net::DialFirst({ip}, port, deadline, absl::ZeroDuration(), trace);
        if (public_port != 0) {
          return net::DialFirst({"127.0.0.1"}, std::to_string(public_port), deadline,
                                absl::ZeroDuration(), trace);
        }
      }
      return absl::UnavailableError("unreachable in tests");
    };
  }
};

// A loopback server that sends the head of an answer and part of its body,
// then nothing more until it is destroyed.
class StallingServer {
 public:
  // The socket is bound and listening before the thread starts, so a client may connect as soon as
  // the constructor returns.
  StallingServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left 0 by the zero initialisation, so the system picks a free one; getsockname
    // reads it back.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(fd_, 4);
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      int c = accept(fd_, nullptr, nullptr);
      // Taken when the destructor shuts the listening socket down before any client has connected.
      if (c < 0) return;
      char buf[4096];
      (void)recv(c, buf, sizeof(buf), 0);
      // Promises 100 bytes and sends the 7 of "partial", so the client goes on waiting for the
      // other 93.
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial";
      (void)send(c, head.data(), head.size(), MSG_NOSIGNAL);
      std::unique_lock lock(mu_);
      // Keeps the connection open. Closing it here would end the body early with an error, and the
      // client's time limit would no longer be what is tested.
      cv_.wait(lock, [this] { return done_; });
      close(c);
    });
  }
  // The order matters: the flag and the notify release a thread waiting after its send, the
  // shutdown releases one still in accept, and the descriptor is closed only after the join so
  // that the thread never uses a closed one.
  ~StallingServer() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  // Started in the constructor's body, when the mutex, condition and flag declared below it are
  // already initialised.
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

class HTTPRequestTest : public ::testing::Test {
 protected:
  // Runs after the test body's locals are gone, so it also drops resolver and connector functions
  // that point at a destroyed FakeNetwork.
  void TearDown() override { SetHTTPRequestSettings({}); }

  // Runs the script with `url` standing for the server's URL; the point's
  // "code" and "body" (put from the answer) or "nil".
  std::string Call(const std::string& script, const std::string& url = "") {
    std::string text = script;
    // Replaces every occurrence and searches from the start each time, so `url` must not itself
    // contain "URL", or the loop would not end.
    for (size_t at; (at = text.find("URL")) != std::string::npos;) text.replace(at, 3, url);
    auto pt = NewPoint();
    // The script has to assign its answer to r; the lines added here copy it into the point, where
    // Field can read it.
    std::string err =
        RunScript(text +
                      "\nif r == nil { put(out, \"nil\") } else { put(code, r[\"status_code\"])\n"
                      "put(body, r[\"body\"]) }",
                  *pt);
    // A check or run error is returned as the result, so a test can compare its text and position
    // like any other outcome.
    if (!err.empty()) return err;
    if (Field(*pt, "out") == "str:nil") return "nil";
    // Field puts the type before the value, so a plain answer reads "int:200 str:hello".
    return absl::StrCat(Field(*pt, "code"), " ", Field(*pt, "body"));
  }

  void Allow(bool internal_ok) {
    HTTPRequestSettings s;
    s.rules.refuse_internal = !internal_ok;
    SetHTTPRequestSettings(std::move(s));
  }
};

TEST_F(HTTPRequestTest, Answers) {
  StandInServer srv;
  srv.Script("/missing", {{404, {}, "no such page"}});
  srv.Script("/ok", {{200, {{"Content-Type", "text/plain"}}, "hello"}});
  srv.Script("/gz", {{200, {{"Content-Encoding", "gzip"}}, Gzip("plain text")}});
  Allow(true);
  EXPECT_EQ(Call("r = http_request(\"GET\", \"URL/ok\")", srv.URL()), "int:200 str:hello");
  // An error status is still an answer: the script gets the code and the body, not nil.
  EXPECT_EQ(Call("r = http_request(\"GET\", \"URL/missing\")", srv.URL()),
            "int:404 str:no such page");
  EXPECT_EQ(Call("r = http_request(\"GET\", \"URL/gz\")", srv.URL()), "int:200 str:plain text");
  // A script that asks for an encoding itself gets the bytes as sent.
  EXPECT_EQ(
      Call("r = http_request(\"GET\", \"URL/gz\", {\"accept-encoding\": \"gzip\"})", srv.URL()),
      "int:200 str:" + Gzip("plain text"));
  std::string upper = srv.URL();
  upper.replace(0, 4, "HTTP");
  EXPECT_EQ(Call("r = http_request(\"\", \"URL/ok\")", upper), "int:200 str:hello");
  auto reqs = srv.Requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back().method, "GET");  // an empty method is GET
  // The first request was /ok without script headers, so this Accept-Encoding was added by the
  // function itself; that is the case in which it decodes the answer.
  EXPECT_EQ(net::HeaderValue(reqs.front().headers, "Accept-Encoding").value_or(""), "gzip");
}

TEST_F(HTTPRequestTest, SwitchedOffNothingIsSent) {
  StandInServer srv;
  HTTPRequestSettings s;
  s.disabled = true;
  // Internal destinations are allowed so that the nil below can only come from the switch.
  s.rules.refuse_internal = false;
  SetHTTPRequestSettings(std::move(s));
  EXPECT_EQ(Call("r = http_request(\"GET\", \"URL/ok\")", srv.URL()), "nil");
  EXPECT_EQ(srv.RequestCount(), 0u);
}

TEST_F(HTTPRequestTest, RequestBuilding) {
  StandInServer srv;
  Allow(true);
  struct Row {
    std::string args;  // after method and URL
    std::string body;
  };
  // Lists, maps, numbers and booleans are sent as JSON, with map keys sorted and "<" escaped; a
  // string goes out unquoted and nil gives an empty body.
  const Row rows[] = {
      {", {}, [1, 2]", "[1,2]"},
      {", {}, {\"b\": 1, \"a\": \"<\"}", "{\"a\":\"\\u003c\",\"b\":1}"},
      {", {}, 1.5", "1.5"},
      {", {}, 10", "10"},
      {", {}, true", "true"},
      {", {}, nil", ""},
      {", {}, \"raw text\"", "raw text"},
      {", body = \"named\"", "named"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args);
    EXPECT_EQ(Call("r = http_request(\"POST\", \"URL/b\"" + r.args + ")", srv.URL()),
              "int:200 str:");
    EXPECT_EQ(srv.Requests().back().body, r.body);
    EXPECT_EQ(srv.Requests().back().method, "POST");
  }
  ASSERT_EQ(Call("r = http_request(\"PUT\", \"URL/h\", {\"content-type\": \"text/plain\", "
                 "\"x-n\": 1, \"host\": \"elsewhere\", \"x-MULTI-part\": \"v\"})",
                 srv.URL()),
            "int:200 str:");
  const net::Headers h = srv.Requests().back().headers;
  EXPECT_EQ(std::count_if(h.begin(), h.end(), [](auto& kv) { return kv.first == "Content-Type"; }),
            1);
  EXPECT_EQ(net::HeaderValue(h, "Content-Type").value_or(""), "text/plain");
  // A header whose value is not a string, here the int 1, is left out and the request is still
  // sent.
  EXPECT_FALSE(net::HeaderValue(h, "X-N").has_value());
  EXPECT_EQ(net::HeaderValue(h, "X-Multi-Part").value_or(""), "v");
  EXPECT_EQ(net::HeaderValue(h, "Host").value_or(""), srv.URL().substr(7));
  EXPECT_EQ(std::count_if(h.begin(), h.end(), [](auto& kv) { return kv.first == "X-Multi-Part"; }),
            1);

  // Compared again at the end, because nil alone would not show that the malformed requests were
  // never sent.
  size_t before = srv.RequestCount();
  // Nothing a script value holds can split the request.
  EXPECT_EQ(
      Call("r = http_request(\"GET\", \"URL/x\", {\"a\": \"v\\r\\nInjected: 1\"})", srv.URL()),
      "nil");
  EXPECT_EQ(Call("r = http_request(\"GE T\", \"URL/x\")", srv.URL()), "nil");
  EXPECT_EQ(Call("r = http_request(\"GET\", \"URL/a b\")", srv.URL()), "nil");
  EXPECT_EQ(Call("r = http_request(\"GET\", \"URL/a\\nb\")", srv.URL()), "nil");
  EXPECT_EQ(srv.RequestCount(), before);
}

TEST_F(HTTPRequestTest, ArgumentErrors) {
  Allow(true);
  // Wrong argument types stop the script with an error at line:column of the argument, while bad
  // or unreachable URLs give nil. `r = http_request(` takes 17 columns, so the first argument
  // stands at 1:18 and, after "GET" with its quotes, a comma and a space, the second at 1:25.
  const std::pair<std::string, std::string> rows[] = {
      {"r = http_request(\"GET\", \"http://127.0.0.1:1/\", nil)",
       "1:48: param data type expect map"},
      {"r = http_request(1, \"http://x/\")", "1:18: param data type expect string"},
      {"r = http_request(\"GET\", 2)", "1:25: param data type expect string"},
      // Refused before the other arguments are evaluated: fail() never runs.
      {"r = http_request(\"GET\", \"ftp://127.0.0.1/\", fail(), fail())", "nil"},
      {"r = http_request(\"GET\", \"://bad\", fail())", "nil"},
      {"r = http_request(\"GET\", \"http://127.0.0.1:1/\")", "nil"},  // nothing listens
  };
  for (const auto& [script, want] : rows) EXPECT_EQ(Call(script), want) << script;
  // A missing url is found when the script is checked, before it runs, and is reported at the call
  // itself.
  EXPECT_EQ(testing::CompileError("http_request(\"GET\")"), "1:1: parameter url is required");
  EXPECT_EQ(HTTPRequestSettings{}.timeout, absl::Seconds(10));
  EXPECT_TRUE(HTTPRequestSettings{}.rules.refuse_internal);
}

TEST_F(HTTPRequestTest, DestinationRules) {
  StandInServer srv;
  FakeNetwork netw;
  netw.public_port = srv.port();
  netw.answers = {
      {"pub.test", {{"198.51.100.7"}}},        {"ten.test", {{"10.0.0.5"}}},
      {"priv.test", {{"192.168.1.1"}}},        {"mixed.test", {{"198.51.100.7", "127.0.0.1"}}},
      {"mapped.test", {{"::ffff:127.0.0.1"}}}, {"localhost", {{"127.0.0.1"}}}};
  const std::string port = std::to_string(srv.port());
  struct Row {
    std::vector<std::string> hosts, cidrs;
    bool refuse;
    std::string host;  // of the URL
    bool reached;
  };
  // With both lists empty, only the refuse flag decides. A host or CIDR list admits what it names
  // even if that is internal, and shuts out the rest even when the flag is off.
  const Row rows[] = {
      {{}, {}, false, "127.0.0.1", true},
      {{}, {}, false, "ten.test", false},  // reached the fake network, which has no 10/8
      {{}, {}, true, "127.0.0.1", false},
      {{}, {}, true, "ten.test", false},
      {{}, {}, true, "pub.test", true},
      {{}, {}, true, "nx.test", false},
      {{}, {}, true, "mixed.test", false},  // any internal address refuses
      {{}, {}, true, "mapped.test", false},
      {{}, {}, true, "[::1]", false},
      {{"localhost"}, {}, true, "localhost", true},
      {{"localhost"}, {}, false, "127.0.0.1", false},  // the list is exhaustive
      {{}, {"10.0.0.0/8", "not-a-cidr"}, true, "ten.test", true},
      {{}, {"10.0.0.0/8", "not-a-cidr"}, true, "priv.test", false},
      {{}, {"10.0.0.0/8", "not-a-cidr"}, false, "priv.test", false},
      {{}, {"127.0.0.0/8"}, true, "127.0.0.1", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(absl::StrCat(r.host, " refuse=", r.refuse));
    HTTPRequestSettings s;
    // Filled by position, so the order has to follow the fields of net::DestinationRules.
    s.rules = {r.hosts, r.cidrs, r.refuse};
    s.resolve = netw.Resolver();
    s.connect = [&netw, &r](const std::vector<std::string>& ips, std::string_view p, absl::Time d,
                            const net::ClientTrace* t) -> absl::StatusOr<int> {
      // 10.0.0.5 is "public" only where a CIDR list admits it.
      if (ips == std::vector<std::string>{"10.0.0.5"} && r.cidrs.empty()) {
        return absl::UnavailableError("unreachable");
      }
      return netw.Connector()(ips, p, d, t);
    };
    // Replacing the settings for each row also replaces the shared transport, so no idle
    // connection of an earlier row can be reused.
    SetHTTPRequestSettings(std::move(s));
    // Capture starts after the settings are in place, so the line about the bad CIDR has to be
    // logged by the call.
    FuncsLogCapture log;
    size_t before = srv.RequestCount();
    std::string got = Call("r = http_request(\"GET\", \"http://" + r.host + ":" + port + "/\")");
    EXPECT_EQ(got, r.reached ? "int:200 str:" : "nil");
    EXPECT_EQ(srv.RequestCount() - before, r.reached ? 1u : 0u);
    if (!r.cidrs.empty() && r.host != "127.0.0.1") {
      EXPECT_EQ(log.Lines(), std::vector<std::string>{
                                 "parse cidr not-a-cidr failed: netip.ParsePrefix(\"not-a-cidr\"): "
                                 "no '/'"});
    }
  }
}

TEST_F(HTTPRequestTest, OneLookupConnectsToTheCheckedAddress) {
  StandInServer srv;
  FakeNetwork netw;  // no public_port: a public address is unreachable
  // The first answer is public and passes the check, the second is loopback, where srv really
  // listens on the port in the URL. A second lookup at connect time would therefore reach srv; the
  // records below show one lookup and one connect, to the checked address.
  netw.answers = {{"rebind.test", {{"198.51.100.7"}, {"127.0.0.1"}}}};
  HTTPRequestSettings s;
  s.resolve = netw.Resolver();
  s.connect = netw.Connector();
  SetHTTPRequestSettings(std::move(s));
  EXPECT_EQ(
      Call("r = http_request(\"GET\", \"http://rebind.test:" + std::to_string(srv.port()) + "/\")"),
      "nil");
  EXPECT_EQ(netw.lookups, std::vector<std::string>{"rebind.test"});
  EXPECT_EQ(netw.connects, std::vector<std::string>{"198.51.100.7"});
  EXPECT_EQ(srv.RequestCount(), 0u);
}

TEST_F(HTTPRequestTest, Redirects) {
  StandInServer front, back;
  FakeNetwork netw;
  netw.public_port = front.port();
  // The first server is reached under a public address and the second under an internal one, so
  // only the redirect target breaks the rules.
  netw.answers = {{"front.test", {{"198.51.100.7"}}}, {"back.test", {{"127.0.0.1"}}}};
  const std::string base = "http://front.test:" + std::to_string(front.port());
  front.Script(
      "/to-back",
      {{302, {{"Location", "http://back.test:" + std::to_string(back.port()) + "/"}}, ""}});
  // A literal address needs no lookup, so the rules must hold for it as well. A 307 keeps method
  // and body, so following it would have delivered the POST data to the internal server.
  front.Script("/to-literal", {{307, {{"Location", back.URL() + "/"}}, ""}});
  front.Script("/hop", {{303, {{"Location", "/final"}}, ""}});
  front.Script("/final", {{200, {}, "done"}});
  front.Script("/loop", {{302, {{"Location", "/loop"}}, ""}});
  front.Script("/no-location", {{302, {}, "moved?"}});
  HTTPRequestSettings s;
  s.resolve = netw.Resolver();
  s.connect = netw.Connector();
  SetHTTPRequestSettings(std::move(s));

  EXPECT_EQ(Call("r = http_request(\"GET\", \"" + base + "/to-back\")"), "nil");
  EXPECT_EQ(Call("r = http_request(\"POST\", \"" + base + "/to-literal\", {}, \"x\")"), "nil");
  EXPECT_EQ(back.RequestCount(), 0u);  // the refused target receives nothing

  // After a 303 the target is fetched with GET and without the body, as the next two checks
  // confirm.
  EXPECT_EQ(Call("r = http_request(\"POST\", \"" + base + "/hop\", {}, \"data\")"),
            "int:200 str:done");
  EXPECT_EQ(front.Requests().back().method, "GET");
  EXPECT_EQ(front.Requests().back().body, "");
  EXPECT_EQ(Call("r = http_request(\"GET\", \"" + base + "/no-location\")"), "int:302 str:moved?");

  size_t before = front.RequestCount();
  // Too many redirects end in nil, not in the last 302 answer.
  EXPECT_EQ(Call("r = http_request(\"GET\", \"" + base + "/loop\")"), "nil");
  EXPECT_EQ(front.RequestCount() - before, 10u);  // the request and nine redirect targets
}

TEST_F(HTTPRequestTest, TimeAndSizeBounds) {
  StandInServer srv;
  srv.Script("/slow", {{200, {}, "late", absl::Seconds(3)}});
  srv.Script("/big", {{200, {}, std::string(5000, 'x')}});
  // 100000 equal bytes shrink to far less than 4096, so this answer breaks the limit only if the
  // decoded size is counted.
  srv.Script("/bomb", {{200, {{"Content-Encoding", "gzip"}}, Gzip(std::string(100000, 'x'))}});
  HTTPRequestSettings s;
  s.rules.refuse_internal = false;
  s.timeout = absl::Milliseconds(300);
  s.max_body_size = 4096;
  SetHTTPRequestSettings(std::move(s));
  absl::Time start = absl::Now();
  EXPECT_EQ(Call("r = http_request(\"GET\", \"URL/slow\")", srv.URL()), "nil");
  // The server answers after 3 s, so returning within 2 s shows that the 300 ms limit ended the
  // call.
  EXPECT_LT(absl::Now() - start, absl::Seconds(2));
  StallingServer stall;
  start = absl::Now();
  // Here the head arrives at once and only the body stalls, so the time limit has to cover reading
  // the body too.
  EXPECT_EQ(Call("r = http_request(\"GET\", \"URL/\")", stall.URL()), "nil");
  EXPECT_LT(absl::Now() - start, absl::Seconds(2));
  EXPECT_EQ(Call("r = http_request(\"GET\", \"URL/big\")", srv.URL()), "nil");
  EXPECT_EQ(Call("r = http_request(\"GET\", \"URL/bomb\")", srv.URL()), "nil");
}

}  // namespace
}  // namespace qv::scripthost::netfn
