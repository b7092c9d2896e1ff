// Log tail and download over real side connections: a websocket server on
// loopback plays the control application.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/base64.h"
#include "base/test_temp_dir.h"
#include "gtest/gtest.h"
#include "httpapi/zcx_log_files.h"
#include "httpapi/zcx_side_conn.h"
#include "nlohmann/json.hpp"

namespace qv::httpapi {
namespace zcx_log_files_test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The control application's end of one side connection.
struct Peer {
  explicit Peer(tcp::socket s) : ws(std::move(s)) {}
  websocket::stream<tcp::socket> ws;
  std::string conn_id;

  void Send(const std::string& text) {
    // Requests go out as text frames; the setting stays on the stream for the write that follows.
    ws.text(true);
    ws.write(asio::buffer(text));
  }
  struct Frame {
    bool text = false;
    std::string bytes;
    bool closed = false;
  };
  Frame Read() {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws.read(buf, ec);
    // A clean close and a broken connection look the same to the tests: either one ends the
    // exchange.
    if (ec) return {.closed = true};
    return {ws.got_text(), beast::buffers_to_string(buf.data())};
  }
  // Closes the TCP socket without a websocket closing handshake, as a peer that vanishes would.
  // The agent must notice the loss by itself.
  void Drop() {
    beast::error_code ignored;
    ws.next_layer().close(ignored);
  }
};

// Accepts side connections in the background and hands them out in order.
class SideServer {
 public:
  // Port 0 lets the system pick a free port, which URL() reads back. The acceptor is already
  // listening when the constructor returns, so a dial cannot come too early.
  SideServer() : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    // Started in the body, when the mutex, the condition variable and the queue exist. They are
    // declared after thread_, so starting it in the initializer list would let the loop use them
    // before construction.
    thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~SideServer() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes the blocked accept
    // The loop uses the members, so it has to end before they are destroyed.
    thread_.join();
  }
  std::string URL() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/side";
  }
  std::unique_ptr<Peer> Next() {
    std::unique_lock lock(mu_);
    // The agent's dial can return before the accept loop has queued its peer, hence the wait. It
    // has no time limit: a call without a matching connection blocks.
    cv_.wait(lock, [&] { return !peers_.empty(); });
    auto p = std::move(peers_.front());
    peers_.pop_front();
    return p;
  }

 private:
  void AcceptLoop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket s(ioc_);
      acceptor_.accept(s, ec);
      // The way out of the loop: the destructor's shutdown makes the blocked accept fail.
      if (ec) return;
      auto peer = std::make_unique<Peer>(std::move(s));
      beast::flat_buffer buf;
      beast::http::request<beast::http::empty_body> req;
      // The upgrade request is read by hand so that its connection id header can be kept. The
      // accept below then takes this parsed request instead of reading one from the socket.
      beast::http::read(peer->ws.next_layer(), buf, req, ec);
      if (ec) continue;
      peer->conn_id = std::string(req[kSideConnectionIDHeader.data()]);
      peer->ws.accept(req, ec);
      if (ec) continue;
      // Held for the hand-over alone, not during the blocking accept, so Next() can take queued
      // peers meanwhile.
      std::lock_guard lock(mu_);
      peers_.push_back(std::move(peer));
      cv_.notify_all();
    }
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Peer>> peers_;
};

std::string Request(std::string_view action, std::string type = "") {
  nlohmann::json j = {{"MessageType", 1}, {"id", 0}, {"action", action}};
  j["data"] = {{"body", ""}, {"query", nlohmann::json::object()}};
  // Query values are lists, so "log" is sent as ["log"]. An empty type leaves the key out.
  if (!type.empty()) j["data"]["query"]["type"] = {type};
  return j.dump();
}

std::string Decode(const std::string& b64) {
  std::string out;
  EXPECT_TRUE(base::base64::Decode(b64, &out).ok());
  return out;
}

// The text repeats after 23 characters, and 1024 is not a multiple of 23. Chunks that are lost,
// repeated or swapped therefore show up in a comparison. A seed of 'k' reaches the value 129, so
// it also covers bytes outside ASCII.
std::string Text(size_t n, char seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(seed + i % 23);
  return s;
}

// Listing the directory opens a descriptor that is counted too. It adds the same one to both
// counts, so comparing them still works.
size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class LogSideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = {dir_.At("log"), dir_.At("access.log")};
    // 3000 bytes is longer than the tail and 100 is shorter, so the two files cover both starting
    // points. The temporary streams close at the end of their statements, which puts the text on
    // disk before a test reads it.
    std::ofstream(files_.log) << Text(3000, 'a');
    std::ofstream(files_.access_log) << Text(100, 'A');
  }

  // Dials the server as the agent does and returns both ends.
  std::pair<std::unique_ptr<SideConn>, std::unique_ptr<Peer>> Connect(std::string id = "c-1") {
    auto conn = DialSideConnection(server_.URL(), id);
    EXPECT_TRUE(conn.ok()) << conn.status();
    auto peer = server_.Next();
    return {conn.ok() ? *std::move(conn) : nullptr, std::move(peer)};
  }

  // One request served the agent's way; the frames the peer got until the
  // agent closed the connection (or `keep` frames, after which the peer
  // goes).
  std::vector<Peer::Frame> Exchange(const std::string& request, size_t keep = SIZE_MAX) {
    auto [conn, peer] = Connect();
    // Both ends block on each other, so the agent runs on its own thread. The closure owns the
    // connection, which goes away when the thread ends; that is how the loop below gets to see a
    // closed frame.
    std::thread agent([&, c = std::move(conn)]() mutable {
      ServeSideConnection(*c, [&] { return files_; });
    });
    peer->Send(request);
    std::vector<Peer::Frame> got;
    for (;;) {
      // Checked before reading, because a tail that has caught up sends nothing more and the read
      // would block.
      if (got.size() == keep) {
        peer->Drop();
        break;
      }
      Peer::Frame f = peer->Read();
      if (f.closed) break;
      got.push_back(std::move(f));
    }
    // The agent's closure refers to this fixture, so it must have finished before the test changes
    // files_ or ends.
    agent.join();
    return got;
  }

  base::TestTempDir dir_;
  LogFiles files_;
  SideServer server_;
};

TEST_F(LogSideTest, TheDialNamesTheConnectionID) {
  auto [conn, peer] = Connect("conn-42");
  EXPECT_EQ(peer->conn_id, "conn-42");
}

TEST_F(LogSideTest, TailSendsTheLastBytesInChunksThenWaits) {
  struct Case {
    std::string type;
    std::vector<size_t> chunks;
    std::string want;
  };
  // The tail of 3000 bytes starts at 3000 - 2000 = 1000, and its 2000 bytes arrive as 1024 + 976.
  const std::string log = Text(3000, 'a');
  const Case cases[] = {
      {"", {1024, 976}, log.substr(1000)},
      {"other", {1024, 976}, log.substr(1000)},
      {"access.log", {100}, Text(100, 'A')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // A tail does not end by itself, so the peer leaves after the expected number of chunks.
    auto got = Exchange(Request(kLogTailAction, c.type), c.chunks.size());
    ASSERT_EQ(got.size(), c.chunks.size());
    std::string all;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_TRUE(got[i].text);
      auto j = nlohmann::json::parse(got[i].bytes);
      EXPECT_EQ(j["action"], kLogTailAction);
      EXPECT_EQ(j["MessageType"], 0);
      EXPECT_EQ(j["data"]["success"], true);
      EXPECT_EQ(j["data"]["code"], 200);
      std::string bytes = Decode(j["data"]["content"]);
      EXPECT_EQ(bytes.size(), c.chunks[i]);
      all += bytes;
    }
    EXPECT_EQ(all, c.want);
  }
}

TEST_F(LogSideTest, TailFollowsAppendedLinesUntilThePeerGoes) {
  auto [conn, peer] = Connect();
  std::thread agent([&, c = std::move(conn)]() mutable {
    // Called directly, because ServeSideConnection offers no way to shorten the poll. At 5 ms the
    // appended line is picked up soon.
    GetQuorvelLogTailAction(*c, Request(kLogTailAction, "access.log"), files_,
                            absl::Milliseconds(5));
  });
  // The first chunk is read before the file grows. Appending earlier could put the new line into
  // that chunk.
  auto first = nlohmann::json::parse(peer->Read().bytes);
  EXPECT_EQ(Decode(first["data"]["content"]), Text(100, 'A'));
  std::ofstream(files_.access_log, std::ios::app) << "appended line\n";
  auto next = nlohmann::json::parse(peer->Read().bytes);
  EXPECT_EQ(Decode(next["data"]["content"]), "appended line\n");
  peer->Drop();
  agent.join();  // ends without another chunk once the peer has gone
}

TEST_F(LogSideTest, FailuresSendOneClosingMessage) {
  std::filesystem::create_directories(dir_.At("dir"));
  // Nothing writes to this FIFO, so an open that blocked would hang the test instead of failing
  // it.
  ASSERT_EQ(::mkfifo(dir_.At("fifo").c_str(), 0600), 0);
  struct Case {
    std::string log;
    std::string action;
    std::string want_data;
  };
  // The common start of the expected envelopes, up to the opening quote of the error code; each
  // case completes it.
  const std::string fail = R"({"success":false,"content":null,"errorCode":")";
  const Case cases[] = {
      {"stdout", std::string(kLogTailAction),
       fail + R"(stdout.not.supported","code":500,"message":"stdout not supported"})"},
      {dir_.At("missing"), std::string(kLogTailAction),
       fail + R"(zcx.log.file.invalid","code":500,"message":"quorvel log file is not valid"})"},
      {dir_.At("dir"), std::string(kLogTailAction),
       fail + R"(zcx.log.file.invalid","code":500,"message":"quorvel log file is not valid"})"},
      {dir_.At("fifo"), std::string(kLogTailAction),
       fail + R"(zcx.log.file.invalid","code":500,"message":"quorvel log file is not valid"})"},
      {dir_.At("missing"), std::string(kLogDownloadAction),
       fail + R"(400","code":500,"message":"open log file failed"})"},
      {"/dev/null", std::string(kLogDownloadAction),
       fail + R"(400","code":500,"message":"open log file failed"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log + " " + c.action);
    files_.log = c.log;
    auto got = Exchange(Request(c.action));
    ASSERT_EQ(got.size(), 1u);
    // ordered_json keeps the members in the order they were sent, so the dump can be compared as
    // text. The plain json type would sort them.
    auto j = nlohmann::ordered_json::parse(got[0].bytes);
    EXPECT_EQ(j["action"], c.action);
    EXPECT_EQ(j["data"].dump(), c.want_data);
  }
}

TEST_F(LogSideTest, DownloadSendsBinaryFramesThenSuccess) {
  struct Case {
    size_t size;
    std::vector<size_t> frames;
  };
  // 2500 is 1024 + 1024 + 452. A file of exactly 1024 bytes must not produce an empty second
  // frame, and an empty file gives no binary frame at all.
  const Case cases[] = {{2500, {1024, 1024, 452}}, {1024, {1024}}, {0, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string body = Text(c.size, 'k');
    std::ofstream(files_.log, std::ios::trunc) << body;
    auto got = Exchange(Request(kLogDownloadAction, "log"));
    // One more than the data frames, for the closing text message.
    ASSERT_EQ(got.size(), c.frames.size() + 1);
    std::string all;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      EXPECT_FALSE(got[i].text);
      EXPECT_EQ(got[i].bytes.size(), c.frames[i]);
      all += got[i].bytes;
    }
    EXPECT_EQ(all, body);
    ASSERT_TRUE(got.back().text);
    EXPECT_EQ(nlohmann::ordered_json::parse(got.back().bytes)["data"].dump(),
              R"({"success":true,"content":null,"errorCode":"","code":200,"message":""})");
  }
}

TEST_F(LogSideTest, UnknownOrUndecodableRequestsCloseSilently) {
  // The requests fail at different stages: a well-formed one with an action not served here, text
  // that is not JSON, and JSON that is not an object.
  for (const std::string& request :
       {Request("get_quorvel_config_action"), std::string("{not json"), std::string("[]")}) {
    EXPECT_TRUE(Exchange(request).empty()) << request;
  }
}

TEST_F(LogSideTest, DroppedTailsLeaveNoDescriptorsBehind) {
  auto round = [&](int n) {
    for (int i = 0; i < n; ++i) {
      auto [conn, peer] = Connect("t-" + std::to_string(i));
      StartSideConnection(std::move(conn), [&] { return files_; });
      peer->Send(Request(kLogTailAction, "access.log"));
      // Waiting for a chunk proves that the agent has opened the log before the peer drops, so
      // each round really tests the closing of the file.
      EXPECT_FALSE(peer->Read().closed);
      peer->Drop();
    }
    // The tails run in the background; counting before they have ended would include descriptors
    // still in use.
    WaitSideConnections();
  };
  round(5);  // lazily opened descriptors settle first
  const size_t before = OpenDescriptors();
  round(1000);
  // Both counts are taken with no tail running, so even one descriptor left behind in the 1000
  // rounds would make them differ.
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace zcx_log_files_test
}  // namespace qv::httpapi
