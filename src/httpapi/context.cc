/*
 * Implements request lookups, reply building and the running of a handler chain. Start stores the
 * chain and its parameters and enters Next, which moves one shared index through the handlers.
 * Handlers change the reply through SetHeader, Write and Render.
 */
#include "httpapi/context.h"

#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "base/strview.h"
#include "httpapi/url_path.h"

namespace qv::httpapi {

std::string_view Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (absl::EqualsIgnoreCase(base::ToAbsl(k), base::ToAbsl(name))) return v;
  }
  return {};
}

std::string Request::Query(std::string_view key) const {
  for (absl::string_view pair : absl::StrSplit(base::ToAbsl(raw_query), '&')) {
    // Splitting at the first "=" keeps later ones in the value: "token=a=b" gives "a=b". A pair
    // without "=" uses the whole text as its key and yields "".
    size_t eq = pair.find('=');
    auto k = QueryUnescape(base::ToStd(pair.substr(0, eq)));
    if (!k || *k != key) continue;
    if (eq == absl::string_view::npos) return "";
    auto v = QueryUnescape(base::ToStd(pair.substr(eq + 1)));
    // A value that cannot be decoded is passed over, and a later pair with the same key may still
    // answer.
    if (v) return *v;
  }
  return "";
}

std::string Request::PathWithQuery() const {
  return raw_query.empty() ? path : path + "?" + raw_query;
}

void Context::Start(std::shared_ptr<const HandlerChain> chain,
                    std::vector<std::pair<std::string, std::string>> params) {
  chain_ = std::move(chain);
  params_ = std::move(params);
  next_ = 0;
  Next();
}

void Context::Next() {
  while (!aborted_ && chain_ && next_ < chain_->size()) {
    // The index advances before the call, so a handler that calls Next itself runs the rest of the
    // chain, and this loop then finds nothing left to repeat.
    const Handler& h = (*chain_)[next_++];
    h(*this);
  }
}

void Context::SetHeader(std::string_view name, std::string value) {
  for (auto it = response_.headers.begin(); it != response_.headers.end();) {
    it = absl::EqualsIgnoreCase(base::ToAbsl(it->first), base::ToAbsl(name))
             ? response_.headers.erase(it)
             : it + 1;
  }
  response_.headers.emplace_back(std::string(name), std::move(value));
}

std::string_view Context::ResponseHeader(std::string_view name) const {
  for (const auto& [k, v] : response_.headers) {
    if (absl::EqualsIgnoreCase(base::ToAbsl(k), base::ToAbsl(name))) return v;
  }
  return {};
}

void Context::Write(int status, std::string_view content_type, std::string body) {
  response_.status = status;
  // A Content-Type set earlier by a handler wins over the argument.
  if (!content_type.empty() && ResponseHeader("Content-Type").empty()) {
    SetHeader("Content-Type", std::string(content_type));
  }
  response_.body = BodyAllowedForStatus(status) ? std::move(body) : std::string();
  response_.written = true;
}

void Context::Render(web::HttpReply reply) {
  // Headers come first because Write marks the reply as written.
  if (reply.nosniff) SetHeader("X-Content-Type-Options", "nosniff");
  Write(reply.status, reply.content_type, reply.has_body ? std::move(reply.body) : std::string());
}

std::string_view Context::Param(std::string_view name) const {
  for (const auto& [k, v] : params_) {
    if (k == name) return v;
  }
  return {};
}

bool BodyAllowedForStatus(int status) {
  return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

}  // namespace qv::httpapi
