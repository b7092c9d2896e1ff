#pragma once
// The HTTP/1.1 server: one router served on any number of listeners (TCP,
// TLS, unix socket). Each connection runs on one I/O thread (one per core the
// process may run on); handlers of routes that never block run there, the
// others on a worker pool, so a slow handler never holds an I/O thread.
//
// Request bodies over max_body_bytes get 413 {"error_code":...,"message":
// "request body too large"} before they are read (a route with a body limit
// of its own bounds and answers its bodies itself), and 503 with Retry-After
// once the bodies of the whole process would hold more than the body budget
// (base/body_budget.h, set from max_body_bytes_total); headers over
// max_header_bytes get 431. Requests whose framing is ambiguous (a transfer
// coding other than a lone "chunked", one beside Content-Length, no or two
// Host on HTTP/1.1) and malformed ones (a chunk line ending in a bare LF
// included, at once) get 400; the connection closes after these replies.
// Content-Encoding is left to the routes, which decode the codings they know.
// "Expect: 100-continue" is answered as soon as the headers are in. When
// accepting fails (descriptors exhausted) the acceptor backs off up to one
// second instead of spinning; a connection for which no I/O thread can start
// (threads exhausted) is served on a running one. Time-outs: a keep-alive connection's next
// request must begin within idle_timeout; each request's headers must be in
// within read_header_timeout of its first byte (of the connection, for the
// first request and over TLS), a body within read_timeout, each write within
// write_timeout; handler time is not limited (long reloads must answer).

#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "httpapi/listener.h"
#include "httpapi/router.h"
#include "httpapi/server_conf.h"

namespace qv::httpapi {

class Server {
 public:
  Server(std::shared_ptr<const Router> router, const APIOptions& options);
  ~Server();  // stops the I/O threads and waits for running handlers
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Takes the listener and serves until Shutdown; returns ServerClosed()
  // then. A server already shut down returns ServerClosed() at once.
  absl::Status Serve(Listener& listener);
  // As Serve over TLS. A key pair that does not load is an error, the
  // listener is left with the caller and nothing is served.
  absl::Status ServeTLS(Listener& listener, const std::string& cert, const std::string& key);
  // Reads the key pair again for the TLS connections accepted from now on;
  // connections already open keep theirs. A pair that does not load is an
  // error and the pair in use stays.
  absl::Status ReloadTLS(const std::string& cert, const std::string& key);

  // Serves the requests that begin from now on with `router` and `options`;
  // the listeners and connections stay, requests under way finish with what
  // they began with. Options that shape listeners (addresses, TLS on or off,
  // socket mode) take effect only on a new server.
  void Update(std::shared_ptr<const Router> router, const APIOptions& options);

  // Closes every listener and idle connection, then waits for active requests
  // until `timeout` passes; false when some were still running.
  bool Shutdown(absl::Duration timeout);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

absl::Status ServerClosed();
bool IsServerClosed(const absl::Status& s);

}  // namespace qv::httpapi
