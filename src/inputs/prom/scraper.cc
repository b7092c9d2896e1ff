/*
 * Scrapes Prometheus metric text from an HTTP target, a Unix socket or a file and turns it into
 * points. NewProm applies the options in order, then builds the parser and obtains a shared
 * client. The collect methods feed a byte source to ProcessMetrics, where the parser yields metric
 * families and conv_ converts them. Points come back as the result, or go batch by batch to the
 * callback in streaming mode. The options, parser and conv_ are used without a lock, so one object
 * handles one collection at a time; Clone gives another its own copies over the same client.
 */
#include "inputs/prom/scraper.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "absl/strings/str_cat.h"
#include "base/install_paths.h"
#include "metrics/registry.h"
#include "web/url.h"

namespace qv::inputs::prom {

namespace qp = ::qv::prom;

namespace {

// Each pair holds a pattern and its compile error. Without a logger the list is dropped, which is
// why NewProm sets the logger before it runs the options.
void LogBad(const ScrapeOptions& o, const std::vector<std::pair<std::string, std::string>>& bad) {
  if (!o.l) return;
  for (const auto& [p, e] : bad) o.l->Warnf("regexp.Compile('%s'): %s, ignored", p, e);
}

// Makes a dialer that disregards the requested address and always connects to the captured socket
// path. On success the caller owns the returned descriptor.
net::DialFunc UnixDialer(std::string path) {
  return [path](const net::DialInfo&, std::string_view) -> absl::StatusOr<int> {
    sockaddr_un sa{};
    // The path must leave room for the terminating zero that the cleared struct supplies. On
    // Linux, where sun_path has 108 bytes, a path of 107 bytes fits and one of 108 is refused.
    if (path.size() >= sizeof(sa.sun_path)) {
      return absl::InvalidArgumentError(absl::StrCat("dial unix ", path, ": path too long"));
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return absl::ErrnoToStatus(errno, "socket");
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path.data(), path.size());
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
      // Saved first because close may overwrite errno, and the message would then report the wrong
      // cause.
      int e = errno;
      close(fd);
      return absl::UnavailableError(absl::StrCat("dial unix ", path, ": ", strerror(e)));
    }
    return fd;
  };
}

// The URL as errors may show it: no password.
std::string Shown(const std::string& url) {
  absl::StatusOr<web::URL> u = web::ParseURL(url);
  if (!u.ok() || !u->has_password) return url;
  return u->Redacted();
}

// Keeps the status code of the cause and changes only the message, so callers can still branch on
// the kind of failure.
absl::Status CollectError(const std::string& url, const absl::Status& cause) {
  return absl::Status(cause.code(),
                      absl::StrCat("collect from ", Shown(url), ": ", cause.message()));
}

// The body as the parser reads it: counts the bytes and names the target in
// a read error (a body cut short or stalled past the deadline).
class CountingSource : public base::ByteSource {
 public:
  // Both arguments are held by reference and must outlive this object.
  CountingSource(base::ByteSource& in, const std::string& url) : in_(in), url_(url) {}
  absl::StatusOr<size_t> Read(char* buf, size_t n) override {
    absl::StatusOr<size_t> got = in_.Read(buf, n);
    if (!got.ok()) return CollectError(url_, got.status());
    // Only successful reads count, so total() is the number of bytes actually handed to the
    // parser.
    total_ += *got;
    return got;
  }
  uint64_t total() const { return total_; }

 private:
  base::ByteSource& in_;
  const std::string& url_;
  uint64_t total_ = 0;
};

struct SelfMetrics {
  metrics::SummaryVec* collect_points;
  metrics::SummaryVec* get_bytes;
  metrics::SummaryVec* latency;
  metrics::GaugeVec* stream_size;
};

// The label order is a contract: each WithLabelValues call passes mode first and source second.
metrics::Opts Opt(std::string name, std::string help) {
  return {.Namespace = "quorvel",
          .Subsystem = "input_prom",
          .Name = std::move(name),
          .Help = std::move(help),
          .Labels = {"mode", "source"}};
}

// Creates and registers the metrics on the first call only, as the static initializer runs once
// even with several threads. The struct is never deleted, so the reference stays valid until the
// process ends.
const SelfMetrics& Self() {
  static const SelfMetrics* m = [] {
    auto* s = new SelfMetrics{
        metrics::NewSummaryVec(Opt("collect_points", "Total number of prom collection points")),
        metrics::NewSummaryVec(Opt("http_get_bytes", "HTTP get bytes")),
        metrics::NewSummaryVec(Opt("http_latency_in_second", "HTTP latency(in second)")),
        metrics::NewGaugeVec(Opt("stream_size", "Stream size")),
    };
    metrics::MustRegister({s->collect_points, s->get_bytes, s->latency, s->stream_size});
    return s;
  }();
  return *m;
}

// Forces registration during static initialization, so the metrics are registered before any
// scrape asks for them.
[[maybe_unused]] const bool kRegistered = (Self(), true);

}  // namespace

PromOption WithSource(std::string source) {
  return [source](ScrapeOptions& o) { o.source = source; };
}
// Durations of three seconds or less are ignored and leave the earlier value: 3s changes nothing,
// 5s is taken.
PromOption WithTimeout(absl::Duration d) {
  return [d](ScrapeOptions& o) {
    if (d > absl::Seconds(3)) o.timeout = d;
  };
}
PromOption WithKeepAlive(absl::Duration d) {
  return [d](ScrapeOptions& o) {
    if (d > absl::ZeroDuration()) o.keep_alive = d;
  };
}
// Stored unchecked; zero or a negative duration means the request gets no deadline.
PromOption WithScrapeTimeout(absl::Duration d) {
  return [d](ScrapeOptions& o) { o.scrape_timeout = d; };
}
// Sets size and callback together or not at all, because streaming needs both. A size below 1 or
// an empty callback leaves the options as they were.
PromOption WithMaxBatchCallback(int size, BatchPointsCallback cb) {
  return [size, cb](ScrapeOptions& o) {
    if (size >= 1 && cb) {
      o.stream_size = size;
      o.batch_callback = cb;
    }
  };
}
PromOption WithTimestamp(int64_t unix_nano) {
  return [unix_nano](ScrapeOptions& o) {
    if (unix_nano > 0) o.conv.ptts = unix_nano;
  };
}
// An empty list keeps the filter already set; otherwise the new set replaces it, and patterns that
// fail to compile are logged.
PromOption WithMetricNameFilter(std::vector<std::string> patterns) {
  return [patterns](ScrapeOptions& o) {
    if (patterns.empty()) return;
    std::vector<std::pair<std::string, std::string>> bad;
    o.conv.metric_name_filter = qp::CompileAll(patterns, &bad);
    LogBad(o, bad);
  };
}
PromOption WithMetricNameFilterIgnore(std::vector<std::string> patterns) {
  return [patterns](ScrapeOptions& o) {
    if (patterns.empty()) return;
    std::vector<std::pair<std::string, std::string>> bad;
    o.conv.metric_name_filter_ignore = qp::CompileAll(patterns, &bad);
    LogBad(o, bad);
  };
}
// Replaces the whole map, so an empty argument clears it, unlike the name filters. A key left with
// no usable pattern is dropped rather than stored with an empty set.
PromOption WithIgnoreTagKV(std::map<std::string, std::vector<std::string>> m) {
  return [m](ScrapeOptions& o) {
    std::map<std::string, qp::Regexps> out;
    for (const auto& [k, patterns] : m) {
      std::vector<std::pair<std::string, std::string>> bad;
      qp::Regexps res = qp::CompileAll(patterns, &bad);
      LogBad(o, bad);
      if (!res.empty()) out[k] = std::move(res);
    }
    o.conv.ignore_tag_kv = std::move(out);
  };
}

absl::StatusOr<std::unique_ptr<Prom>> Prom::NewProm(std::vector<PromOption> options) {
  ScrapeOptions opt;
  opt.l = base::SLogger("prom");
  for (auto& o : options) o(opt);
  std::unique_ptr<Prom> p(new Prom(std::move(opt)));
  // The local opt has been moved from, so everything below must read the options through the new
  // object.
  ScrapeOptions& o = p->opt_;
  p->MakeParser();

  net::Options no = net::NewOptions();
  no.DialTimeout = o.timeout;
  no.DialKeepAlive = o.keep_alive;
  // The client is shared by every scraper of the same settings: idle
  // connections without an overall bound, enough per host for the scrapes
  // that run at once.
  no.MaxIdleConns = -1;
  no.MaxIdleConnsPerHost = kConcurrentScrapes;
  no.MaxResponseBodySize = o.max_body_size;
  absl::StatusOr<std::optional<net::TLSSettings>> tls = std::optional<net::TLSSettings>();
  // A full TLS config takes precedence over the separate certificate fields, which are read only
  // when tls_open is set.
  if (o.tls_client_config) {
    tls = o.tls_client_config->TLSConfigWithBase64();
  } else if (o.tls_open) {
    net::TLSClientConfig c;
    for (const auto& f : o.cacert_files) {
      if (!f.empty()) c.CaCerts.push_back(f);
    }
    c.Cert = o.cert_file;
    c.CertKey = o.key_file;
    tls = c.TLSConfigWithBase64();
    // With tls_open set but no resulting settings, default ones are filled in, so the client still
    // receives a TLS configuration.
    if (tls.ok() && !tls->has_value()) tls = std::optional<net::TLSSettings>(net::TLSSettings{});
  }
  if (!tls.ok()) {
    return absl::InvalidArgumentError(
        absl::StrCat("could not load tlsConfig ", tls.status().message()));
  }
  no.TLSClientConfig = *tls;
  if (!o.uds_path.empty()) no.DialContext = UnixDialer(o.uds_path);
  // The socket path is also passed as text, since the path captured inside the dialer cannot be
  // read back from it.
  p->client_ = net::SharedCli(no, o.uds_path.empty() ? "" : "unix:" + o.uds_path);
  return p;
}

// Run this after the options are final, as it picks the parser kind from them. The streaming
// callback captures this, which ties the parser to this one object.
void Prom::MakeParser() {
  if (opt_.stream_size > 0 && opt_.batch_callback) {
    parser_ = qp::NewTextParser(
        {qp::WithBatchCallback(opt_.stream_size, [this](qp::Families families) -> absl::Status {
          return opt_.batch_callback(conv_.MetricFamilies2points(families));
        })});
  } else {
    parser_ = qp::NewTextParser();
  }
}

std::unique_ptr<Prom> Prom::Clone(BatchPointsCallback batch_callback) const {
  std::unique_ptr<Prom> p(new Prom(opt_));
  // The callback is replaced only if the source object had one; otherwise the argument is dropped
  // and the clone stays in whole-text mode.
  if (p->opt_.batch_callback) p->opt_.batch_callback = std::move(batch_callback);
  // The parser must be rebuilt, not copied: the original's callback would convert with the
  // original's conv_ and deliver to its callback.
  p->MakeParser();
  p->client_ = client_;
  return p;
}

// A literal token wins over token_file, and having neither is an error. The file is read on each
// call, so a rotated token is picked up by the next request.
absl::StatusOr<net::Request> BearerToken(const std::map<std::string, std::string>& auth,
                                         const std::string& url) {
  std::string token;
  if (auto it = auth.find("token"); it != auth.end()) {
    token = it->second;
  } else if (auto f = auth.find("token_file"); f != auth.end()) {
    std::ifstream in(f->second, std::ios::binary);
    if (!in) return absl::InvalidArgumentError("invalid token file");
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return absl::InvalidArgumentError("invalid token file");
    token = ss.str();
    // Removes every newline, not just the last, because a header value cannot contain one:
    // "ab\ncd\n" becomes "abcd".
    token.erase(std::remove(token.begin(), token.end(), '\n'), token.end());
  } else {
    return absl::InvalidArgumentError("invalid token");
  }
  net::Request r;
  r.url = url;
  r.headers.emplace_back("Authorization", absl::StrCat("Bearer ", token));
  return r;
}

absl::StatusOr<net::Request> Prom::GetReq(const std::string& url) const {
  net::Request r;
  r.url = url;
  if (auto t = opt_.auth.find("type"); t != opt_.auth.end() && t->second == "bearer_token") {
    absl::StatusOr<net::Request> b = BearerToken(opt_.auth, url);
    if (!b.ok()) return b.status();
    r = *std::move(b);
  }
  // Headers are added last because the bearer request above replaces r as a whole and would
  // discard them.
  for (const auto& [k, v] : opt_.http_headers) net::SetHeader(&r.headers, k, v);
  return r;
}

absl::StatusOr<std::vector<point::PointRef>> Prom::ProcessMetrics(base::ByteSource& reader) {
  // Copied on every run, before BeginScrape, so options changed since the last collection reach
  // the converter.
  conv_.opt() = opt_.conv;
  conv_.BeginScrape();
  if (!opt_.batch_callback) {
    absl::StatusOr<qp::Families> fams = parser_->TextToMetricFamilies(reader);
    if (!fams.ok()) return fams.status();
    return conv_.MetricFamilies2points(*fams);
  }
  if (opt_.stream_size <= 0) {
    return absl::FailedPreconditionError("batch callback not set on streaming parser");
  }
  absl::Status s = parser_->StreamingParse(reader);
  if (!s.ok()) return s;
  // Empty on success, since the callback has already received the points.
  return std::vector<point::PointRef>{};
}

// Returns both modes in the same form: a live stream, or a fully read body wrapped as one. The
// caller can then parse either the same way.
absl::StatusOr<net::StreamedResponse> Prom::Send(net::Request req, bool streaming) {
  if (streaming) return client_->DoStream(std::move(req));
  req.max_body_size = opt_.max_body_size;
  absl::StatusOr<net::Response> whole = client_->Do(std::move(req));
  if (!whole.ok()) return whole.status();
  return net::HeldBody(*std::move(whole));
}

absl::StatusOr<std::vector<point::PointRef>> Prom::CollectFromHTTPV2(
    const std::string& url, std::vector<PromOption> options) {
  // These options are written into opt_ and so remain in force for later calls.
  for (auto& o : options) o(opt_);
  std::string mode = opt_.stream_size > 0 ? "stream" : "no_stream";
  const std::string& source = opt_.source;
  // Streaming mode parses the body as it arrives, so only a batch is ever
  // held and the body needs no size bound: the scrape's deadline ends a
  // target that never stops. Whole-text mode holds the body, bounded.
  bool streaming = opt_.batch_callback && opt_.stream_size > 0;
  absl::Time start = absl::Now();
  absl::StatusOr<net::Request> req = GetReq(url);
  absl::StatusOr<net::StreamedResponse> resp;
  if (req.ok()) {
    if (opt_.scrape_timeout > absl::ZeroDuration())
      req->deadline = absl::Now() + opt_.scrape_timeout;
    resp = Send(*std::move(req), streaming);
  } else {
    resp = req.status();
  }
  // Observed for failures too, even when the request could not be built. Parsing comes later and
  // is not included, so in streaming mode neither is the time spent reading the body there.
  Self()
      .latency->WithLabelValues({mode, source})
      ->Observe(absl::ToDoubleSeconds(absl::Now() - start));
  if (!resp.ok()) {
    // Covers failures up to this point, a bad token included, and yields an empty success. Errors
    // found later while parsing are still returned.
    if (opt_.ignore_req_err) return std::vector<point::PointRef>{};
    return CollectError(url, resp.status());
  }
  CountingSource body(*resp->body, url);
  auto pts = ProcessMetrics(body);
  // A failed parse returns here, so the metrics below describe completed scrapes only.
  if (!pts.ok()) return pts;
  Self()
      .collect_points->WithLabelValues({mode, source})
      ->Observe(static_cast<double>(conv_.pt_count));
  conv_.pt_count = 0;
  Self()
      .get_bytes->WithLabelValues({mode, source})
      ->Observe(static_cast<double>(body.total()));
  Self().stream_size->WithLabelValues({mode, source})->Set(opt_.stream_size);
  return pts;
}

// Follows the same parse path as HTTP, so with a batch callback the returned vector is empty here
// too. The descriptor stays open until parsing ends because the parser reads from it.
absl::StatusOr<std::vector<point::PointRef>> Prom::CollectFromFileV2(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return absl::ErrnoToStatus(errno, absl::StrCat("open ", path));
  base::FdSource src(fd);
  auto res = ProcessMetrics(src);
  close(fd);
  return res;
}

// Absolute paths are kept; a relative one such as "out.txt" is placed under the install directory.
std::string OutputPath(const std::string& output) {
  if (!output.empty() && output[0] == '/') return output;
  return (std::filesystem::path(base::InstallDir()) / output).string();
}

// Appends the raw text of one response, unparsed, to the output file. Nothing is written until the
// whole body has arrived and passed the size check.
absl::Status Prom::WriteMetricText2File(const std::string& url) {
  std::string path = OutputPath(opt_.output);
  int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) return absl::ErrnoToStatus(errno, absl::StrCat("open ", path));
  // Closes the descriptor on each of the many return paths below.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  absl::StatusOr<web::URL> u = web::ParseURL(url);
  if (!u.ok())
    return absl::InvalidArgumentError(absl::StrCat("url parse error, ", u.status().message()));
  if (u->scheme != "http" && u->scheme != "https") {
    return absl::InvalidArgumentError("url is neither http nor https");
  }
  net::Request req;
  req.url = url;
  if (opt_.scrape_timeout > absl::ZeroDuration()) req.deadline = absl::Now() + opt_.scrape_timeout;
  // One byte above the limit tells a text that is too long from one that fits.
  req.max_body_size = std::max<int64_t>(opt_.max_file_size, 0) + 1;
  absl::StatusOr<net::Response> resp = client_->Do(req);
  if (!resp.ok()) {
    // The client's size error is reworded to name the file limit. With a limit of 100 the request
    // allows 101 bytes: a body of exactly 101 is caught by the check further down, a longer one
    // here.
    if (absl::IsOutOfRange(resp.status())) {
      return absl::OutOfRangeError(
          absl::StrCat("content length is too large to handle, max: ", opt_.max_file_size,
                       ", got: more than ", opt_.max_file_size));
    }
    return resp.status();
  }
  if (static_cast<int64_t>(resp->body.size()) > opt_.max_file_size) {
    return absl::OutOfRangeError(absl::StrCat("content length is too large to handle, max: ",
                                              opt_.max_file_size, ", got: ", resp->body.size()));
  }
  std::string_view rest = resp->body;
  // write may accept only part of the data, so the loop continues with the remainder and retries
  // after a signal. If a later write fails, the bytes already appended stay in the file.
  while (!rest.empty()) {
    ssize_t w = ::write(fd, rest.data(), rest.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return absl::ErrnoToStatus(errno, absl::StrCat("write ", path));
    rest.remove_prefix(static_cast<size_t>(w));
  }
  return absl::OkStatus();
}

}  // namespace qv::inputs::prom
