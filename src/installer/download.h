#pragma once
// The downloader and the release download set.
//
// Download fetches one file with "Accept-Encoding: gzip" and takes the body
// as received. A reply outside 2xx is a failed download, and a plain-HTTP
// address is logged as a warning. The body streams, as it arrives, into a
// private temporary file in the destination's file system (counting
// progress, hashing), so memory stays small whatever the file's size; it is
// checked against SHA256SUMS when the caller has them, and only then is
// unpacked into a directory or moved to its own name, so a bad or partial
// download never reaches the target.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "installer/checksums.h"
#include "installer/installer_args.h"

namespace qv::net {
class Client;
}

namespace qv::installer {

inline constexpr std::string_view kUpgraderInstallDir = "/usr/local/qv_upgrader";

// A client that verifies server certificates and, when `proxy` is non-empty
// and parses as a URL, sends every request through it (a proxy text that
// does not parse is ignored).
std::shared_ptr<net::Client> GetHTTPClient(std::string_view proxy);

// `downloadOnly`: saves the file as `to`, or under the last element of the
// URL's path in the current directory when `to` is empty; otherwise unpacks
// it into the directory `to`, drawing the progress line when `progress`.
absl::Status Download(const net::Client& client, std::string_view url, std::string_view to,
                      bool progress, bool download_only, const Checksums* sums = nullptr);

// The address of the directory `url` names a file in: its query and last
// path element dropped, the trailing "/" kept.
std::string URLDir(std::string_view url);

// SHA256SUMS under `base_url`. A server without one (any reply outside 2xx)
// is an error: nothing is installed that could not be verified.
absl::StatusOr<Checksums> FetchChecksums(const net::Client& client, std::string_view base_url);

// The steps of the download set that other parts of the installer own; an
// empty step is skipped.
struct DownloadSideSteps {
  // APM launcher and tracer libraries into `dir`, through the set's client,
  // checked against the set's SHA256SUMS.
  std::function<absl::Status(std::shared_ptr<net::Client> client, const std::string& dir,
                             std::shared_ptr<const Checksums> sums)>
      apm;
  // IP database of `type` from `base`.
  std::function<absl::Status(const std::string& base, const std::string& type)> ipdb;
};

// Fetches the download set into `dir` (empty: download-only, the current
// directory): agent archive of the chosen edition, data archive, upgrader
// archive (fresh install, -upgrade-manager 1 or download-only), then the side
// steps. Agent and data failures are the result; the others are warnings.
absl::Status DownloadFiles(const InstallerArgs& args, std::string_view dir,
                           const DownloadSideSteps& side = {});

}  // namespace qv::installer
