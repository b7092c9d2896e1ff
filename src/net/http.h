#pragma once
// One HTTP exchange as the client's callers see it: the request, the answer,
// and the hooks that report what happened on the wire.
//
// Header names and values are checked before anything is sent: a name must be
// an HTTP token and a value must not hold CR, LF or NUL, so that no caller
// value can add headers or split the request (IsInvalidHeaderError).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/byte_source.h"
#include "web/url.h"

namespace qv::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header named `name` (case-insensitive), if any.
std::optional<std::string_view> HeaderValue(const Headers& headers, std::string_view name);
// Replaces every header named `name` by one with `value`.
void SetHeader(Headers* headers, std::string_view name, std::string_view value);
// Removes every header named `name`.
void DeleteHeader(Headers* headers, std::string_view name);

// What the connection-obtained hook reports.
struct GotConnInfo {
  bool reused = false;
  bool was_idle = false;
  absl::Duration idle_time;
  std::string remote_addr;  // "ip:port" of the peer
};

// Hooks of one request; any may be empty. They run on the requesting thread.
struct ClientTrace {
  std::function<void(const GotConnInfo&)> GotConn;
  std::function<void()> DNSStart;
  std::function<void()> DNSDone;
  std::function<void()> ConnectStart;
  std::function<void()> ConnectDone;
  std::function<void()> TLSHandshakeStart;
  std::function<void()> TLSHandshakeDone;
  // After a successful handshake: the end of the validity of the first
  // certificate the server presented (also when verification is off).
  std::function<void(absl::Time not_after)> PeerCertNotAfter;
  std::function<void()> WroteHeaders;
  std::function<void()> WroteRequest;
  std::function<void()> GotFirstResponseByte;
};

// What a dial function is told about the request it connects for.
struct DialInfo {
  absl::Time deadline = absl::InfiniteFuture();
  const ClientTrace* trace = nullptr;  // may be null
};

// Opens a TCP connection to "host:port" and returns its descriptor, which the
// caller then owns.
using DialFunc = std::function<absl::StatusOr<int>(const DialInfo& info, std::string_view address)>;

// Asked before a redirect is followed, with the target and the number of
// redirects followed so far including this one; an error ends the exchange
// with that error.
using CheckRedirectFunc = std::function<absl::Status(const web::URL& next, int redirects)>;

// Produces the request body; an error ends the request with that error.
using BodyReader = std::function<absl::Status(std::string* body)>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  BodyReader body_reader;  // when set, the body comes from it instead
  const ClientTrace* trace = nullptr;
  // Largest answer body accepted; 0 takes the transport's bound. A streamed
  // body is not held, so it is bounded only when this is set.
  int64_t max_body_size = 0;
  // Ends the whole exchange; absl::InfiniteFuture() for none. The client sets
  // it from its timeout.
  absl::Time deadline = absl::InfiniteFuture();
  // Ends the exchange when a stop is asked for (as the exit signal's token
  // does); an empty token never stops. Connecting is bounded by the deadline
  // alone.
  std::stop_token stop;
  // When set, opens this request's new connections (redirects included,
  // and to a proxy) instead of the transport's dial function; pooled
  // connections to the same scheme, host and port are still reused.
  DialFunc dial;
  CheckRedirectFunc check_redirect;  // may be empty
  // Off: a redirect answer is itself the response.
  bool follow_redirects = true;
};

struct Response {
  int status_code = 0;
  std::string status;  // "200 OK"
  Headers headers;
  std::string body;
  std::string remote_addr;
};

// An answer whose body is read as it arrives: the head first, then `body`,
// which gives the bytes in order (chunked encoding removed) and 0 at the end.
// Reading stays bounded by the request's deadline and body limit; a body cut
// short ends with an error after the bytes that did arrive. The connection
// goes back to the keep-alive pool only once the body has been read to its
// end; dropping `body` earlier closes it.
struct StreamedResponse {
  int status_code = 0;
  std::string status;  // "200 OK"
  Headers headers;
  std::string remote_addr;
  std::unique_ptr<base::ByteSource> body;
};

// The answer with its body served from memory.
StreamedResponse HeldBody(Response response);

// Reads a body reader into request->body (once); the reader's error as is.
absl::Status MaterializeBody(Request* request);

// An RFC 7230 token (a method or a header name): one or more visible ASCII
// characters other than the separators.
bool IsHTTPToken(std::string_view s);

// OK when every header name is a token and no value holds CR, LF or NUL;
// else "invalid header field name %q" / "invalid header field value for %q".
absl::Status ValidateHeaders(const Headers& headers);
bool IsInvalidHeaderError(const absl::Status& status);
// "unsupported protocol scheme %q": a URL the client cannot speak.
absl::Status UnsupportedProtocolError(std::string_view scheme);
bool IsUnsupportedProtocolError(const absl::Status& status);
// The request ran out of time (any phase, or the whole exchange).
bool IsTimeoutError(const absl::Status& status);

}  // namespace qv::net
