#pragma once
// For tests: a loopback HTTP/1.1 server (plain or TLS) that records every
// request and answers by script. Replies scripted for a path are served in
// order, the last one repeating; a path without a script gets 200 with an
// empty body. Connections are kept alive unless a reply says otherwise.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "net/http.h"

namespace qv::net::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: origin form, absolute form, or host:port
  std::string path;
  std::string raw_query;
  Headers headers;  // in the order received
  std::string body;
  int connection = 0;  // 1 for the first connection accepted, ...
};

struct ScriptedReply {
  int status = 200;
  Headers headers;
  std::string body;
  absl::Duration delay;         // before answering
  bool chunked = false;         // send the body in chunked encoding
  bool close_silently = false;  // close the connection instead of answering
  // When set, the body is made while it is sent instead of taken from
  // `body`: each call appends the next piece and returns false when there is
  // none. Without `chunked` the length announced is `streamed_length`.
  std::function<bool(std::string* piece)> body_stream;
  uint64_t streamed_length = 0;
  // After the streamed pieces: wait this long, then, with `cut_short`, close
  // the connection without ending the body.
  absl::Duration stall;
  bool cut_short = false;
};

// A self-signed certificate (made by `openssl req -x509`) valid for
// "localhost" and 127.0.0.1, which also serves as its own CA.
struct TestCert {
  std::string cert_pem;
  std::string key_pem;
  std::string cert_file;
  std::string key_file;
};
// Makes one in `dir`; throws on failure.
TestCert MakeTestCert(const std::string& dir, const std::string& name = "localhost");

class StandInServer {
 public:
  // Plain HTTP when cert is null.
  explicit StandInServer(const TestCert* cert = nullptr);
  ~StandInServer();
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (https with a certificate).
  std::string URL() const;

  void Script(const std::string& path, std::vector<ScriptedReply> replies);
  // The reply to paths without a script (200 with an empty body unless set).
  void SetDefaultReply(ScriptedReply reply);
  // Off: requests are counted but not kept (for long benchmark runs).
  void KeepRecords(bool on);
  std::vector<RecordedRequest> Requests() const;
  // The kept requests from the `first`th on (all of them for 0).
  std::vector<RecordedRequest> RequestsFrom(size_t first) const;
  size_t RequestCount() const;
  int ConnectionCount() const;

 private:
  struct Impl;
  friend struct Impl;
  ScriptedReply NextReply(const std::string& path);
  void Record(RecordedRequest request);
  int NewConnection();

  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  bool tls_ = false;
  mutable std::mutex mu_;
  std::map<std::string, std::vector<ScriptedReply>> scripts_;
  ScriptedReply default_reply_;
  std::vector<RecordedRequest> requests_;
  size_t request_count_ = 0;
  bool keep_records_ = true;
  int connections_ = 0;
};

}  // namespace qv::net::testing
