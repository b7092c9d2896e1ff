#pragma once
// The Prometheus scraper: fetches exposition text over HTTP or HTTPS
// (optionally through one unix socket whatever host the URL names) or reads
// it from a file, and turns it into points through the text parser and the
// converter. In streaming mode (stream_size > 0 with a batch callback) each
// batch of families is converted and handed to the callback while parsing
// goes on, and collections return no points.
//
// Every read from a target is bounded: the whole exchange by `scrape_timeout`
// (when set), the body by `max_body_size` in whole-text mode. In streaming
// mode the body is parsed as it arrives and never held, so only a batch is
// in memory whatever the exposition's size, and only the deadline bounds it. A bearer token file is read anew
// for every request; the token never appears in errors or logs. Scrapers of
// equal connection settings share one client and its connection pool.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/logger.h"
#include "net/cli.h"
#include "net/tls_config.h"
#include "point/point.h"
#include "prom/convert.h"
#include "prom/text_parser.h"

namespace qv::inputs::prom {

// Targets one input scrapes at once.
inline constexpr int kConcurrentScrapes = 16;

using BatchPointsCallback = std::function<absl::Status(std::vector<point::PointRef> pts)>;

// The scraper's option record; `conv` holds what the converter reads.
struct ScrapeOptions {
  std::string source;
  absl::Duration timeout = absl::Seconds(3);  // connection set-up
  absl::Duration keep_alive;
  // Whole exchange (headers and body); zero: none. The input sets its interval.
  absl::Duration scrape_timeout;
  int64_t max_body_size = net::kDefaultMaxResponseBodySize;
  bool ignore_req_err = false;
  std::string output;         // file WriteMetricText2File appends to
  int64_t max_file_size = 0;  // largest text taken from one URL there
  std::string uds_path;
  bool tls_open = false;
  std::vector<std::string> cacert_files;
  std::string cert_file, key_file;
  std::optional<net::TLSClientConfig> tls_client_config;
  std::map<std::string, std::string> http_headers;
  std::map<std::string, std::string> auth;
  BatchPointsCallback batch_callback;
  int stream_size = 0;
  ::qv::prom::ConvertOptions conv;
  std::shared_ptr<base::Logger> l;
};

using PromOption = std::function<void(ScrapeOptions&)>;

PromOption WithSource(std::string source);
// Only above 3 s.
PromOption WithTimeout(absl::Duration d);
PromOption WithKeepAlive(absl::Duration d);
PromOption WithScrapeTimeout(absl::Duration d);
PromOption WithMaxBatchCallback(int size, BatchPointsCallback cb);
// Only above 0.
PromOption WithTimestamp(int64_t unix_nano);
// Patterns that do not compile are logged "regexp.Compile('%s'): %s, ignored".
PromOption WithMetricNameFilter(std::vector<std::string> patterns);
PromOption WithMetricNameFilterIgnore(std::vector<std::string> patterns);
PromOption WithIgnoreTagKV(std::map<std::string, std::vector<std::string>> m);

class Prom {
 public:
  static absl::StatusOr<std::unique_ptr<Prom>> NewProm(std::vector<PromOption> options);
  // A scraper of the same options and client that hands its batches to
  // `batch_callback` (in streaming mode), for scraping beside this one.
  std::unique_ptr<Prom> Clone(BatchPointsCallback batch_callback) const;

  absl::StatusOr<std::vector<point::PointRef>> CollectFromHTTPV2(
      const std::string& url, std::vector<PromOption> options = {});
  absl::StatusOr<std::vector<point::PointRef>> CollectFromFileV2(const std::string& path);
  absl::StatusOr<std::vector<point::PointRef>> ProcessMetrics(base::ByteSource& reader);

  // Appends the raw text of `url` (http or https only) to `output`, a path
  // under the install directory unless absolute; a text above max_file_size
  // is refused, before its body is read when its length is announced.
  absl::Status WriteMetricText2File(const std::string& url);

  // The request of one scrape: authorisation, then the configured headers.
  absl::StatusOr<net::Request> GetReq(const std::string& url) const;

  ScrapeOptions& Option() { return opt_; }
  void SetClient(std::shared_ptr<net::Client> c) { client_ = std::move(c); }
  ::qv::prom::Converter& converter() { return conv_; }

 private:
  explicit Prom(ScrapeOptions opt) : opt_(std::move(opt)), conv_(opt_.conv) {}
  // The text parser, handing batches to the callback in streaming mode.
  void MakeParser();
  // Sends a scrape request; in streaming mode the body is read as it arrives.
  absl::StatusOr<net::StreamedResponse> Send(net::Request req, bool streaming);

  ScrapeOptions opt_;
  ::qv::prom::Converter conv_;
  std::unique_ptr<::qv::prom::TextParser> parser_;
  std::shared_ptr<net::Client> client_;
};

// `output` as WriteMetricText2File resolves it.
std::string OutputPath(const std::string& output);

// The "bearer_token" authorisation: "token" as written, else the content of
// "token_file" without line feeds; "invalid token" / "invalid token file".
absl::StatusOr<net::Request> BearerToken(const std::map<std::string, std::string>& auth,
                                         const std::string& url);

}  // namespace qv::inputs::prom
