/*
 * Fetches release archives over HTTP and either saves or unpacks them. DownloadFiles obtains
 * SHA256SUMS first and hands the parsed list to Download for the agent, data and upgrader archives
 * in turn. Download checks the reply's status, then SaveAs or Unpack lets Spool copy the body to a
 * temporary file while hashing it, and acts on the file once the digest agrees. TempFile cleans up
 * on early returns. The progress label is shared state that has to be set before the download it
 * describes.
 */
#include "installer/download.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "base/color_print.h"
#include "base/install_paths.h"
#include "base/logger.h"
#include "base/status.h"
#include "base/strview.h"
#include "installer/byte_source.h"
#include "installer/download_urls.h"
#include "installer/extract.h"
#include "installer/progress.h"
#include "net/cli.h"
#include "net/http.h"
#include "net/options.h"
#include "web/url.h"
#include "web/go_url.h"

namespace qv::installer {
namespace {

namespace cp = base::colorprint;

// Large enough for any release file; it goes to disk as it arrives.
constexpr int64_t kMaxDownloadSize = int64_t{8} << 30;
// SHA256SUMS is read whole: a few lines per published file.
constexpr int64_t kMaxChecksumsSize = 4 << 20;
// Upper bound of one read, and so of the memory a body takes while Spool copies it.
constexpr size_t kChunk = 64 * 1024;

// Reads errno, so call it straight after the failing system call, before anything else can change
// it.
absl::Status Errno(std::string_view step, std::string_view path) {
  return base::Errorf(absl::StatusCode::kInternal, "%s %s: %s", step, path, std::strerror(errno));
}

// The last element of the URL's path.
std::string FileName(std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  size_t scheme = path.find("://");
  if (scheme != std::string_view::npos) {
    path = path.substr(scheme + 3);
    size_t slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // If no "/" is left, rfind returns npos and npos + 1 wraps to 0, so the whole text is the name.
  return std::string(path.substr(path.rfind('/') + 1));
}

// A descriptor closed (and a path removed, when set) when it goes.
class TempFile {
 public:
  // An fd of -1 and an empty path mean there is nothing to clean up. Code that closes or renames
  // the file itself must reset the matching field, or the destructor would act on it again.
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
  int fd = -1;
  std::string path;
};

net::Request GetRequest(std::string_view url, int64_t max_body_size) {
  net::Request req;
  req.method = "GET";
  req.url = std::string(url);
  req.headers.emplace_back("Accept-Encoding", "gzip");
  req.max_body_size = max_body_size;
  return req;
}

// The line feeds between files end a redrawn progress line; into a pipe or
// a file, where each file gets one plain line, they would only be blank.
void LineFeed() {
  if (WriteCounter::StdoutIsTerminal()) cp::Printf("\n");
}

bool Is2xx(int status) { return status >= 200 && status <= 299; }

absl::Status StatusError(std::string_view url, const net::StreamedResponse& resp) {
  // A reply without status text is reported by its bare number.
  return base::Errorf(absl::StatusCode::kUnavailable, "download %s: server answered %s", url,
                      resp.status.empty() ? absl::StrCat(resp.status_code) : resp.status);
}

// A missing or unreadable Content-Length yields the largest uint64_t, which stands for an unknown
// length; a chunked reply is one such case.
uint64_t AnnouncedLength(const net::StreamedResponse& resp) {
  uint64_t n;
  std::optional<std::string_view> v = net::HeaderValue(resp.headers, "Content-Length");
  if (v && absl::SimpleAtoi(base::ToAbsl(*v), &n)) return n;
  return std::numeric_limits<uint64_t>::max();
}

// Writes the body to fd through the counter and the digest as it arrives.
absl::Status Spool(net::StreamedResponse& resp, std::string_view url, int fd,
                   WriteCounter* counter, Sha256* digest, std::string_view what) {
  // A read of zero bytes ends the body. On success the digest covers exactly the bytes written to
  // fd; on failure the file may be partly filled and the caller has to discard it. `what` serves
  // the error text alone.
  std::string buf(kChunk, '\0');
  for (;;) {
    absl::StatusOr<size_t> n = resp.body->Read(buf.data(), buf.size());
    if (!n.ok()) return base::Wrap(absl::StrCat("download ", base::ToAbsl(url)), n.status());
    if (*n == 0) return absl::OkStatus();
    std::string_view chunk(buf.data(), *n);
    // Null when the caller wants no progress.
    if (counter != nullptr) counter->Write(chunk);
    digest->Update(chunk);
    if (!WriteAll(fd, chunk)) return Errno("write", what);
  }
}

// The nearest directory of `dir` (itself or a parent) that exists.
std::string ExistingDir(std::string_view dir) {
  // If only /usr/local exists, "/usr/local/a/b" gives "/usr/local"; an empty `dir` means the
  // current directory. The loop also ends at the root, which is its own parent.
  std::filesystem::path p = std::filesystem::absolute(dir.empty() ? "." : dir).lexically_normal();
  std::error_code ec;
  while (p.has_parent_path() && p != p.parent_path() && !std::filesystem::is_directory(p, ec)) {
    p = p.parent_path();
  }
  return p.string();
}

absl::Status SaveAs(net::StreamedResponse& resp, std::string_view url, std::string_view to,
                    const Checksums* sums) {
  std::string path = base::CleanPath(to.empty() ? FileName(url) : to);
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ec;
  // A bare file name has no parent, so no directory is created for it.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (ec) {
    return base::Errorf(absl::StatusCode::kInternal, "create directory %s: %s", parent.string(),
                        ec.message());
  }
  TempFile tmp;
  // The temporary lies beside the destination, so the final rename stays within one file system
  // and replaces an older file in a single step.
  tmp.path = path + ".XXXXXX";
  tmp.fd = ::mkstemp(tmp.path.data());
  if (tmp.fd < 0) {
    // Nothing was created, so the destructor must not unlink this name.
    tmp.path.clear();
    return Errno("create", path);
  }
  WriteCounter counter(AnnouncedLength(resp));
  Sha256 digest;
  if (absl::Status s = Spool(resp, url, tmp.fd, &counter, &digest, path); !s.ok()) return s;
  if (sums != nullptr) {
    // Looked up by the name in the URL, not by `to`, because the caller may save the file under a
    // name that the list does not hold.
    if (absl::Status s = sums->Verify(FileName(url), digest.HexDigest()); !s.ok()) return s;
  }
  // mkstemp creates files readable by their owner alone.
  if (::fchmod(tmp.fd, 0644) != 0) return Errno("chmod", path);
  // The field becomes -1 before the close, so the destructor cannot close the descriptor again
  // even if this close fails. The result matters because some file systems report write errors
  // only here.
  if (::close(std::exchange(tmp.fd, -1)) != 0) return Errno("close", path);
  if (::rename(tmp.path.c_str(), path.c_str()) != 0) return Errno("rename to", path);
  // The temporary name is gone after the rename, so there is nothing left to unlink.
  tmp.path.clear();
  return absl::OkStatus();
}

// The archive waits in the file system it is unpacked into, whatever its
// size, and is unpacked only once it is complete and verified.
absl::Status Unpack(net::StreamedResponse& resp, std::string_view url, std::string_view dir,
                    bool progress, const Checksums* sums) {
  // Its path stays empty: the file loses its name right after creation, and closing the descriptor
  // frees the space.
  TempFile tmp;
  // The target directory may not exist yet, so the file goes into its nearest existing parent.
  std::string name = (std::filesystem::path(ExistingDir(dir)) / ".qv-download-XXXXXX").string();
  tmp.fd = ::mkstemp(name.data());
  if (tmp.fd < 0) return Errno("create", name);
  ::unlink(name.c_str());  // private to this descriptor from now on
  std::optional<WriteCounter> counter;
  if (progress) counter.emplace(AnnouncedLength(resp));
  Sha256 digest;
  if (absl::Status s = Spool(resp, url, tmp.fd, counter ? &*counter : nullptr, &digest, name);
      !s.ok()) {
    return s;
  }
  if (sums != nullptr) {
    if (absl::Status s = sums->Verify(FileName(url), digest.HexDigest()); !s.ok()) return s;
  }
  // Spool leaves the offset at the end of the file, while Extract has to read from the start.
  if (::lseek(tmp.fd, 0, SEEK_SET) != 0) return Errno("seek", name);
  FdSource src(tmp.fd);
  return Extract(&src, dir);
}

}  // namespace

std::shared_ptr<net::Client> GetHTTPClient(std::string_view proxy) {
  net::Options options = net::NewOptions();
  options.TLSClientConfig = net::TLSSettings{};
  // Both parsers must accept the text before it is used. DownloadFiles rejects a bad proxy
  // beforehand, so there it never leads to a direct connection.
  if (!proxy.empty() && web::ParseGoURL(proxy).status().ok()) {
    if (absl::StatusOr<web::URL> url = web::ParseURL(proxy); url.ok()) options.ProxyURL = *url;
  }
  return net::Cli(&options);
}

absl::Status Download(const net::Client& client, std::string_view url, std::string_view to,
                      bool progress, bool download_only, const Checksums* sums) {
  if (absl::StartsWithIgnoreCase(base::ToAbsl(url), "http://")) {
    base::SLogger("upgrade")->Warnf(
        "downloading %s over plain HTTP: nothing protects it in transit", url);
  }
  absl::StatusOr<net::StreamedResponse> resp =
      client.DoStream(GetRequest(url, kMaxDownloadSize));
  if (!resp.ok()) return resp.status();
  // Tested before a temporary file is created, so an error page is neither saved nor unpacked.
  if (!Is2xx(resp->status_code)) return StatusError(url, *resp);
  if (download_only) return SaveAs(*resp, url, to, sums);
  return Unpack(*resp, url, to, progress, sums);
}

std::string URLDir(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  return std::string(url.substr(0, url.rfind('/') + 1));
}

absl::StatusOr<Checksums> FetchChecksums(const net::Client& client, std::string_view base_url) {
  absl::StatusOr<std::string> url = web::JoinURLPath(base_url, "SHA256SUMS");
  if (!url.ok()) return url.status();
  absl::StatusOr<net::Response> resp = client.Do(GetRequest(*url, kMaxChecksumsSize));
  if (!resp.ok()) return base::Wrap(absl::StrCat("SHA256SUMS at ", *url), resp.status());
  if (!Is2xx(resp->status_code)) {
    // Fail closed: without the list nothing fetched could be verified.
    return base::Errorf(absl::StatusCode::kFailedPrecondition,
                        "no SHA256SUMS at %s (server answered %s): downloads cannot be verified",
                        *url,
                        resp->status.empty() ? absl::StrCat(resp->status_code) : resp->status);
  }
  // One malformed line rejects the whole list.
  absl::StatusOr<Checksums> sums = Checksums::Parse(resp->body);
  if (!sums.ok()) return base::Wrap(*url, sums.status());
  return sums;
}

absl::Status DownloadFiles(const InstallerArgs& args, std::string_view dir,
                           const DownloadSideSteps& side) {
  std::shared_ptr<base::Logger> l = base::SLogger("upgrade");
  const bool download_only = args.FlagDownloadOnly;
  DownloadLabel() = "quorvel";
  // GetHTTPClient would silently ignore a proxy it cannot parse, so the error is returned here
  // first.
  if (!args.Proxy.empty()) {
    if (absl::Status s = web::ParseGoURL(args.Proxy).status(); !s.ok()) return s;
  }
  std::shared_ptr<net::Client> client = GetHTTPClient(args.Proxy);
  if (!args.Proxy.empty()) {
    absl::StatusOr<web::URL> proxy = web::ParseURL(args.Proxy);
    // A proxy URL may carry a password, so the redacted form is logged.
    l->Infof("set proxy to %s ok", proxy.ok() ? proxy->Redacted() : std::string("(unparsed)"));
  }

  const std::string base_url = DownloadBase(args);
  absl::StatusOr<Checksums> fetched = FetchChecksums(*client, base_url);
  if (!fetched.ok()) return fetched.status();
  // Shared because the APM step receives its own reference; the downloads below borrow the plain
  // pointer.
  auto sums = std::make_shared<const Checksums>(*std::move(fetched));
  const Checksums* check = sums.get();
  const std::string target(dir);

  // Lite wins when both edition flags are set.
  const std::string& agent = args.IsLite      ? args.DistQuorvelLiteURL
                             : args.IsSordane ? args.DistQuorvelSordaneURL
                                              : args.DistQuorvelURL;
  cp::Infof("Downloading %s => %s\n", agent, target);
  if (absl::Status s = Download(*client, agent, target, true, download_only, check); !s.ok()) {
    return s;
  }

  LineFeed();
  DownloadLabel() = "data";
  cp::Infof("Downloading %s => %s\n", args.DistDataURL, target);
  if (absl::Status s = Download(*client, args.DistDataURL, target, true, download_only, check);
      !s.ok()) {
    return s;
  }

  // An upgrade with FlagUpgraderEnabled at 2 skips this step, while a fresh install does not look
  // at that flag.
  if (!args.FlagQVUpgrade || args.FlagUpgraderEnabled == 1 || download_only) {
    std::string to = download_only ? target : std::string(kUpgraderInstallDir);
    DownloadLabel() = "qv_upgrader";
    cp::Infof("Downloading %s => %s\n", args.DistQvUpgraderURL, to);
    if (absl::Status s = Download(*client, args.DistQvUpgraderURL, to, true, download_only, check);
        !s.ok()) {
      l->Warnf("unable to download %s from [%s]: %s", "qv_upgrader", args.DistQvUpgraderURL,
               s.message());
    }
  }

  if (side.apm) {
    if (absl::Status s = side.apm(client, target, sums); !s.ok()) {
      l->Warnf("download apm inject failed: %s", s.message());
    }
  }

  if (!args.IPDBType.empty()) {
    LineFeed();
    const std::string ipdb_base = DownloadBase(args);
    l->Debugf("get ipdb from %s", ipdb_base);
    absl::Status s;
    // A type such as "../x" is refused before the step sees it. The refusal ends as a warning,
    // like a failure of the step itself, and the function still returns OK.
    if (args.IPDBType.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                        "0123456789_-") != std::string::npos) {
      s = absl::InvalidArgumentError("ipdb type may hold only letters, digits, \"_\" and \"-\"");
    } else if (side.ipdb) {
      // With no step set, the status stays OK and nothing is reported.
      s = side.ipdb(ipdb_base, args.IPDBType);
    }
    if (!s.ok()) {
      l->Warnf("install IPDB %s failed error: %s, please try later.", args.IPDBType, s.message());
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  LineFeed();
  return absl::OkStatus();
}

}  // namespace qv::installer
