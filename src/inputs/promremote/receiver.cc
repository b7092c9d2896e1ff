/*
 * Takes one remote-write request from its HTTP body or query string to points handed to the
 * feeder. ServeHTTP turns requests away until Setup has run and checks the credentials; ServeWrite
 * then checks size and method, decompresses, unmarshals into a pooled record, parses and feeds.
 * Memory is charged to a budget on the way, and running out of it gives 503, while malformed input
 * gives 400 and oversized input 413. The configuration must stay unchanged once Setup has run, but
 * the feeder may be replaced during requests, under its mutex.
 */
#include "inputs/promremote/receiver.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "base/agent_clock.h"
#include "base/base64.h"
#include "web/body_budget.h"
#include "base/byte_buffer.h"
#include "web/decompress.h"
#include "base/free_list.h"
#include "base/install_paths.h"
#include "base/strview.h"
#include "httpapi/write_feed.h"
#include "inputs/merge_tags.h"
#include "web/url.h"

namespace qv::inputs::promremote {
namespace {

using httpapi::Context;

constexpr std::string_view kBadRequest = R"({"error":"http: bad request"})";
constexpr std::string_view kTooLarge = R"({"error":"http: request body too large"})";
constexpr std::string_view kNotAllowed = R"({"error":"http: method not allowed"})";
constexpr std::string_view kUnavailable = R"({"error":"http: service unavailable"})";

void AnswerJSON(Context& c, int status, std::string_view body) {
  c.Write(status, "application/json", std::string(body));
}

// The shortage is the agent's and passes as other requests end, so the sender is asked to come
// back. Prometheus resends after a 5xx answer but drops the batch on a plain 400.
void AnswerBudgetSpent(Context& c) {
  c.SetHeader("Retry-After", "1");
  AnswerJSON(c, 503, kUnavailable);
}

void AnswerNotStored(Context& c) {
  c.SetHeader("Retry-After", std::string(httpapi::kStoreRetryAfter));
  AnswerJSON(c, 503, kUnavailable);
}

// The answer to a body that did not decompress.
void AnswerUndecoded(Context& c, const absl::Status& s) {
  // Tested before the fallback to 400, which would tell the sender that its data was bad and make
  // it give up.
  if (web::IsBudgetExhausted(s)) return AnswerBudgetSpent(c);
  if (web::IsBodyTooLarge(s)) return AnswerJSON(c, 413, kTooLarge);
  AnswerJSON(c, 400, kBadRequest);
}

// The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both. Its
// time depends on that length, not on where the bytes differ.
bool SameSecret(std::string_view got, const std::string& want) {
  return got.size() == want.size() && CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
}

// The user and password of an "Authorization: Basic ..." header.
bool BasicAuth(const httpapi::Request& r, std::string* user, std::string* password) {
  std::string_view h = r.Header("Authorization");
  constexpr std::string_view kPrefix = "Basic ";
  if (h.size() < kPrefix.size() ||
      !absl::EqualsIgnoreCase(base::ToAbsl(h.substr(0, kPrefix.size())), base::ToAbsl(kPrefix))) {
    return false;
  }
  std::string decoded;
  if (!base::base64::Decode(h.substr(kPrefix.size()), &decoded).ok()) return false;
  // Only the first colon separates, so a password may contain more: "bob:a:b" is the user "bob"
  // with the password "a:b".
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  *user = decoded.substr(0, colon);
  *password = decoded.substr(colon + 1);
  return true;
}

// A gzip member header a reader can open: magic, deflate, no reserved flags.
bool GzipHeaderOK(std::string_view body) {
  // Ten bytes is the fixed part of the header. The mask covers the top three flag bits, so a flag
  // byte of 0x08 passes and 0x20 does not.
  return body.size() >= 10 && body[0] == '\x1f' && body[1] == '\x8b' && body[2] == 8 &&
         (static_cast<uint8_t>(body[3]) & 0xe0) == 0;
}

// Never destroyed, so threads still running while the process exits can use it.
base::FreeList<::qv::prom::WriteRequest>& RecordPool() {
  static auto* pool = new base::FreeList<::qv::prom::WriteRequest>();
  return *pool;
}

// A record that grew past this for one large body goes back to the allocator
// rather than staying in the pool for good.
constexpr size_t kMaxPooledRecordBytes = 4 << 20;

// The pooled record and buffer of one request. The record refers into the
// payload, so it is reset and returned before the buffer.
struct RequestScratch {
  std::unique_ptr<::qv::prom::WriteRequest> record;
  std::unique_ptr<base::ByteBuffer> buffer;

  RequestScratch() : record(RecordPool().Get()), buffer(base::GetBuffer()) {
    // The pool may have nothing to give, in which case the request makes its own record.
    if (!record) record = std::make_unique<::qv::prom::WriteRequest>();
  }
  ~RequestScratch() {
    record->Reset();
    // The limit is 4194304 bytes. A record within it goes back to the pool and leaves the pointer
    // null, so the reset below frees only a larger one.
    if (record->StorageBytes() <= kMaxPooledRecordBytes) RecordPool().Put(std::move(record));
    record.reset();
    base::PutBuffer(std::move(buffer));
  }
};

}  // namespace

// Lets the HTTP layer refuse a large body with the same 413 answer that ServeWrite gives. The size
// is copied at the time of the call, so the configuration must already be decoded; a negative size
// counts as zero.
std::shared_ptr<const httpapi::BodyLimit> Receiver::BodyLimit() const {
  auto limit = std::make_shared<httpapi::BodyLimit>();
  limit->bytes = std::max<int64_t>(cfg_.max_body_size, 0);
  limit->too_large.status = 413;
  limit->too_large.content_type = "application/json";
  limit->too_large.body = std::string(kTooLarge);
  limit->too_large.has_body = true;
  return limit;
}

Receiver::Receiver(RemoteWriteConfig cfg) : cfg_(std::move(cfg)), l_(base::SLogger(kInputName)) {}

void Receiver::Setup(const TagMap& host_tags) {
  std::call_once(setup_once_, [&] {
    std::vector<std::pair<std::string, std::string>> bad;
    conv_ = std::make_unique<Converter>(cfg_, MergeTags(host_tags, cfg_.tags, ""), &bad);
    // A pattern that does not compile is reported and left out; it does not stop the input.
    for (const auto& [pattern, err] : bad) {
      l_->Warnf("regexp.Compile('%s'): %s, ignored", pattern, err);
    }
    // ServeWrite compares methods exactly, so a configured "post" would never match a request's
    // "POST" without this.
    for (std::string& m : cfg_.methods) m = absl::AsciiStrToUpper(base::ToAbsl(m));
    // Stored last and with release order, so a thread that acquires the flag also sees the
    // converter and the upper-cased methods.
    ready_.store(true, std::memory_order_release);
  });
}

void Receiver::SetFeeder(std::shared_ptr<prom::Feeder> feeder) {
  std::lock_guard<std::mutex> lock(feeder_mu_);
  feeder_ = std::move(feeder);
}

std::shared_ptr<prom::Feeder> Receiver::CurrentFeeder() const {
  // Returns a copy of the pointer, so a request keeps its feeder alive even if SetFeeder replaces
  // it during the feed.
  std::lock_guard<std::mutex> lock(feeder_mu_);
  return feeder_;
}

bool Receiver::Authenticated(const httpapi::Request& r) const {
  // Credentials are asked for only when both values are configured; one alone does not turn the
  // check on.
  if (cfg_.basic_username.empty() || cfg_.basic_password.empty()) return true;
  std::string user, password;
  if (!BasicAuth(r, &user, &password)) return false;
  // Both compared, so the time does not tell which one was wrong.
  const bool user_ok = SameSecret(user, cfg_.basic_username);
  const bool password_ok = SameSecret(password, cfg_.basic_password);
  return user_ok && password_ok;
}

void Receiver::ServeHTTP(Context& c) const {
  // Must come first: until Setup has run there is no converter to parse with.
  if (!Ready()) return AnswerJSON(c, 503, kUnavailable);
  if (!Authenticated(c.request())) {
    return c.Write(401, "text/plain; charset=utf-8", "Unauthorized.\n");
  }
  ServeWrite(c);
}

void Receiver::WriteFile(std::string_view payload) const {
  std::string path = cfg_.output;
  // A relative name is placed under the install directory, so "out/a" does not depend on the
  // working directory.
  if (!path.starts_with("/")) path = base::InstallDir() + "/" + path;
  path = base::CleanPath(path);
  // Owner-only: the payload is whatever the senders wrote.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    l_->Warnf("fail to write data to file: open %s: %s", path, std::strerror(errno));
    return;
  }
  while (!payload.empty()) {
    const ssize_t n = ::write(fd, payload.data(), payload.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      l_->Warnf("fail to write data to file: write %s: %s", path, std::strerror(errno));
      break;
    }
    // write may take only part of the data: after 4096 of 10000 bytes, the loop goes on with the
    // remaining 5904.
    payload.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

void Receiver::ServeWrite(Context& c) const {
  const absl::Time arrival = absl::Now();
  const httpapi::Request& req = c.request();
  const uint64_t max_body = static_cast<uint64_t>(std::max<int64_t>(cfg_.max_body_size, 0));
  // Refuses on the declared length before any other work. A request that declares no length passes
  // here and is measured by its body further down.
  if (req.content_length > 0 && static_cast<uint64_t>(req.content_length) > max_body) {
    return AnswerJSON(c, 413, kTooLarge);
  }
  if (std::find(cfg_.methods.begin(), cfg_.methods.end(), req.method) == cfg_.methods.end()) {
    return AnswerJSON(c, 405, kNotAllowed);
  }

  // Declared first, so the budget is given back after the memory it covers.
  web::BudgetHold plain_hold;
  RequestScratch scratch;
  // `payload` will view either this string or the request's body, so neither may change until
  // parsing is done.
  std::string& decoded = scratch.buffer->Bytes();
  std::string_view payload;
  // The whole query string, unescaped, is the payload in this mode; Content-Encoding is not looked
  // at.
  if (absl::AsciiStrToLower(base::ToAbsl(cfg_.data_source)) == "query") {
    absl::StatusOr<std::string> q = web::QueryUnescapeQuietly(req.raw_query);
    if (!q.ok()) {
      l_->Debugf("Error parsing query: %s", q.status().message());
      return AnswerJSON(c, 400, kBadRequest);
    }
    decoded = *std::move(q);
    payload = decoded;
  } else {
    if (req.body.size() > max_body) return AnswerJSON(c, 413, kTooLarge);
    std::string_view encoding = req.Header("Content-Encoding");
    if (encoding.empty()) encoding = cfg_.default_content_encoding;
    if (encoding == "gzip") {
      if (!GzipHeaderOK(req.body)) {
        l_->Debugf("gzip: invalid header");
        return AnswerJSON(c, 400, kBadRequest);
      }
      // The limit applies a second time, now to the decompressed size, so a small body that
      // expands past it also gets 413.
      absl::StatusOr<std::string> plain = web::UnGZip(req.body, max_body, &plain_hold);
      if (!plain.ok()) {
        l_->Debugf("gzip: %s", plain.status().message());
        return AnswerUndecoded(c, plain.status());
      }
      decoded = *std::move(plain);
      payload = decoded;
    } else if (encoding == "snappy") {
      if (absl::Status s = web::UnSnappy(req.body, &decoded, max_body, &plain_hold); !s.ok()) {
        return AnswerUndecoded(c, s);
      }
      payload = decoded;
    } else {
      // Any other encoding name lands here too, and the body is taken as uncompressed.
      payload = req.body;
    }
  }

  // The payload is written before it is unmarshalled, so even one that could not be parsed is kept
  // and answered with 204.
  if (!cfg_.output.empty()) {
    WriteFile(payload);
    return c.Write(204, "", "");
  }

  TagMap tags;
  // The first value of a repeated parameter counts: "a=1&a=2" gives the tag a=1.
  for (const auto& [k, vs] : web::ParseQuery(req.raw_query)) tags[k] = vs.empty() ? "" : vs[0];
  for (const auto& [header, key] : cfg_.http_header_tags) {
    // Written after the query parameters, so a header replaces a parameter with the same key.
    if (std::string_view v = req.Header(header); !v.empty()) tags[key] = std::string(v);
  }

  // The record and the points are charged to the budget as they grow.
  if (absl::Status s = scratch.record->Unmarshal(payload, &plain_hold); !s.ok()) {
    if (web::IsBudgetExhausted(s)) return AnswerBudgetSpent(c);
    l_->Errorf("unmarshal remote-write request: %s", s.message());
    return AnswerJSON(c, 400, kBadRequest);
  }
  // Declared before the points, so it is destroyed after them.
  PointsCharge points_charge;
  absl::StatusOr<std::vector<point::PointRef>> pts =
      conv_->Parse(*scratch.record, tags, base::Now(), &points_charge);
  if (!pts.ok()) {
    if (web::IsBudgetExhausted(pts.status())) return AnswerBudgetSpent(c);
    l_->Debugf("parse error: %s", pts.status().message());
    return AnswerJSON(c, 400, kBadRequest);
  }
  if (!pts->empty()) {
    if (std::shared_ptr<prom::Feeder> f = CurrentFeeder()) {
      prom::FeedOptions o;
      o.source = kInputName;
      // The time from arrival to here, so it covers decompressing and parsing but not the feed
      // itself.
      o.collect_cost = absl::Now() - arrival;
      // Setup already gave the host tags to the converter, so the feeder should not add them
      // again.
      o.disable_global_tags = true;
      if (absl::Status s = f->Feed(point::Category::kMetric, *std::move(pts), o); !s.ok()) {
        // The points have been moved into the feeder by now, so only the status may be used from
        // here on.
        f->FeedLastError(std::string(s.message()), kInputName, kInputName,
                         {point::Category::kMetric});
        l_->Errorf("feed measurement: %s", s.message());
        // The points were not kept: the sender must send them again.
        if (absl::IsUnavailable(s)) return AnswerNotStored(c);
      }
    } else {
      l_->Warnf("no feeder set, %d points dropped", pts->size());
    }
  }
  // Also reached when there were no points, no feeder, or a feed error other than unavailable. The
  // 204 tells the sender not to repeat the request.
  c.Write(204, "", "");
}

}  // namespace qv::inputs::promremote
