#pragma once
// The request, reply and handler chain the router and the middleware work on,
// free of the server library: the server fills a Request, runs the router's
// chain on a Context and writes the Response out.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/http_error.h"

namespace qv::httpapi {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string path;       // decoded path (URL.Path): what routes, white list and logs see
  std::string raw_query;  // after "?", still encoded
  std::string proto = "HTTP/1.1";
  std::string host;    // the Host header
  HeaderList headers;  // every other header, in arrival order
  std::string body;
  int64_t content_length = -1;  // -1: not declared
  std::string peer;             // the peer's IP, or "@" on a unix socket
  std::string remote_addr;      // "ip:port", or "@"

  // First value of a header, matched case-insensitively; "" when absent.
  std::string_view Header(std::string_view name) const;
  // First value of a query parameter, decoded; "" when absent.
  std::string Query(std::string_view key) const;
  // The path followed by "?query" when there is one.
  std::string PathWithQuery() const;
};

struct Response {
  int status = 200;
  HeaderList headers;
  std::string body;
  bool written = false;  // a reply was rendered (status, headers and body are final)
};

class Context;
using Handler = std::function<void(Context&)>;
using HandlerChain = std::vector<Handler>;

class Context {
 public:
  // Room for the headers a reply usually carries, made once.
  explicit Context(Request request) : request_(std::move(request)) { response_.headers.reserve(4); }

  Request& request() { return request_; }
  const Request& request() const { return request_; }
  Response& response() { return response_; }

  // Runs the rest of the chain; returns when it has run or was aborted.
  void Next();
  // No later handler of the chain runs.
  void Abort() { aborted_ = true; }
  bool IsAborted() const { return aborted_; }

  // Replaces the header's earlier values.
  void SetHeader(std::string_view name, std::string value);
  std::string_view ResponseHeader(std::string_view name) const;
  void SetStatus(int status) { response_.status = status; }
  int Status() const { return response_.status; }
  // Writes a reply; an empty content type adds none. Statuses that carry no
  // body (1xx, 204, 304) drop it.
  void Write(int status, std::string_view content_type, std::string body);
  void Render(web::HttpReply reply);

  // The matched route's path parameters, in the route's order.
  std::string_view Param(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& Params() const { return params_; }

  // Errors that handlers record for the access log.
  std::string& Errors() { return errors_; }

  // Used by the router: the chain to run and the parameters it matched.
  void Start(std::shared_ptr<const HandlerChain> chain,
             std::vector<std::pair<std::string, std::string>> params);

 private:
  Request request_;
  Response response_;
  std::shared_ptr<const HandlerChain> chain_;
  size_t next_ = 0;
  bool aborted_ = false;
  std::vector<std::pair<std::string, std::string>> params_;
  std::string errors_;
};

// True for the statuses that never carry a body.
bool BodyAllowedForStatus(int status);

}  // namespace qv::httpapi
