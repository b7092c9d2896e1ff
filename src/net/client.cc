/*
 * Turns one request into a finished exchange and picks the transport that carries it. Do and
 * DoStream differ only in the answer type and the round trip they hand to Follow. Follow checks
 * the URL and headers, reads the body and fixes the deadline once. It then sends the same request
 * object again and again, rewritten for each hop, until an answer is no redirect to follow. Cli
 * decides which transport a new client sits on.
 */
#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "base/go_quote.h"
#include "base/strview.h"
#include "net/cli.h"
#include "web/url.h"

namespace qv::net {
namespace {

// `Post "https://host/path"`: names a request without its query or user info.
std::string Describe(const Request& request, const web::URL* url) {
  std::string method = absl::AsciiStrToLower(base::ToAbsl(request.method));
  if (!method.empty()) method[0] = absl::ascii_toupper(method[0]);
  if (url == nullptr) return method;
  return absl::StrCat(method, " ",
                      base::Quote(absl::StrCat(url->scheme, "://", url->HostPort(), url->path)));
}

// Builds a new status from the code and text, so callers can still branch on the code; payloads
// set on the cause are not carried over.
absl::Status Named(const Request& request, const web::URL* url, const absl::Status& cause) {
  return absl::Status(cause.code(), absl::StrCat(Describe(request, url), ": ", cause.message()));
}

bool IsRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// One exchange with its redirects; `round_trip` sends one request and gives
// an answer with a status code and headers.
template <typename Answer, typename RoundTrip>
absl::StatusOr<Answer> Follow(Request request, absl::Duration timeout, RoundTrip round_trip) {
  absl::StatusOr<web::URL> url = web::ParseRequestURI(request.url);
  if (!url.ok()) return Named(request, nullptr, url.status());
  if (absl::Status s = ValidateHeaders(request.headers); !s.ok()) {
    return Named(request, &*url, s);
  }
  // Returned without Named, so the caller gets the failure of the body's reader unchanged.
  if (absl::Status s = MaterializeBody(&request); !s.ok()) return s;
  if (timeout > absl::ZeroDuration()) {
    // Set once before the loop, so all hops share it: with a 200 ms timeout, a first hop of 150 ms
    // leaves 50 ms for the rest. An earlier deadline of the request wins.
    request.deadline = std::min(request.deadline, absl::Now() + timeout);
  }
  for (int redirects = 0;; ++redirects) {
    absl::StatusOr<Answer> response = round_trip(request);
    if (!response.ok()) return Named(request, &*url, response.status());
    std::optional<std::string_view> location = HeaderValue(response->headers, "Location");
    if (!request.follow_redirects || !IsRedirect(response->status_code) || !location.has_value()) {
      return response;
    }
    // Ten redirects pass with `redirects` at 0 to 9; the eleventh finds it at 10, and 11 > 10 ends
    // the exchange.
    if (redirects + 1 > kMaxRedirects) {
      return Named(request, &*url,
                   absl::FailedPreconditionError(
                       absl::StrCat("stopped after ", kMaxRedirects, " redirects")));
    }
    absl::StatusOr<web::URL> ref = web::ParseURL(*location);
    if (!ref.ok()) {
      return Named(request, &*url,
                   absl::InvalidArgumentError(
                       absl::StrCat("failed to parse Location header: ", ref.status().message())));
    }
    web::URL next = web::ResolveReference(*url, *ref);
    next.fragment.clear();
    if (request.check_redirect) {
      if (absl::Status s = request.check_redirect(next, redirects + 1); !s.ok()) {
        return Named(request, &*url, s);
      }
    }
    int code = response->status_code;
    if (code == 301 || code == 302 || code == 303) {
      // HEAD stays HEAD. The headers removed below describe a body that is no longer sent.
      if (request.method != "GET" && request.method != "HEAD") request.method = "GET";
      request.body.clear();
      DeleteHeader(&request.headers, "Content-Length");
      DeleteHeader(&request.headers, "Content-Type");
      DeleteHeader(&request.headers, "Content-Encoding");
    }
    // Compared with the previous hop. The removal lasts for the later hops too, as they reuse this
    // request.
    if (next.host != url->host) {
      DeleteHeader(&request.headers, "Authorization");
      DeleteHeader(&request.headers, "Cookie");
    }
    // Must come before the move below, which empties `next`.
    request.url = next.String();
    *url = std::move(next);
  }
}

}  // namespace

absl::StatusOr<StreamedResponse> RoundTripper::RoundTripStream(const Request& request) {
  absl::StatusOr<Response> whole = RoundTrip(request);
  if (!whole.ok()) return whole.status();
  return HeldBody(*std::move(whole));
}

absl::StatusOr<Response> Client::Do(Request request) const {
  return Follow<Response>(std::move(request), Timeout(),
                          [this](const Request& r) { return transport_->RoundTrip(r); });
}

absl::StatusOr<StreamedResponse> Client::DoStream(Request request) const {
  return Follow<StreamedResponse>(std::move(request), Timeout(),
                                  [this](const Request& r) { return transport_->RoundTripStream(r); });
}

std::shared_ptr<RoundTripper> DefTransport() { return NewCliTransport(NewOptions()); }

std::shared_ptr<RoundTripper> Transport(const Options* options) {
  return options == nullptr ? DefTransport() : NewCliTransport(*options);
}

std::shared_ptr<Client> Cli(const Options* options) {
  if (options != nullptr && options->NullTransport) {
    return std::make_shared<Client>(NewNullTransport(options->Logger, options->MockedDelay));
  }
  return std::make_shared<Client>(Transport(options));
}

}  // namespace qv::net
