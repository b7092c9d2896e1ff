/*
 * Fetches a small JSON descriptor for the requested database type, then downloads and unpacks the
 * archive it names. The type and the descriptor's name are both checked before they become part of
 * an address or path. Checksums are loaded ahead of the archive because the download takes them as
 * input, and any failure ends the sequence at once.
 */
#include "installer/road/ipdb.h"

#include <nlohmann/json.hpp>

#include "absl/strings/str_cat.h"
#include "base/color_print.h"
#include "installer/download.h"
#include "installer/progress.h"
#include "net/cli.h"

namespace qv::installer::road {

namespace cp = base::colorprint;

namespace {

// Dots are allowed one at a time, so "geo.v2" passes while "a..b", "a/b" and an empty name are
// refused.
bool SafeName(const std::string& s) {
  return !s.empty() && s.find("..") == std::string::npos &&
         s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.") ==
             std::string::npos;
}

absl::StatusOr<IPDBInfo> DecodeInfo(const std::string& url, const std::string& body) {
  // With exceptions turned off, malformed text yields a discarded value, which then fails the
  // is_object test below.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  IPDBInfo info;
  const auto text = [&doc](const char* key, std::string* out) {
    auto it = doc.find(key);
    // A missing or null key is accepted and leaves the field empty. For the name, InstallIPDB then
    // refuses the empty text.
    if (it == doc.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    *out = it->get<std::string>();
    return true;
  };
  bool ok = doc.is_object() && text("name", &info.Name) && text("version", &info.Version);
  if (ok) {
    auto t = doc.find("time");
    if (t != doc.end() && !t->is_null()) {
      // A fraction such as 1.5 or a quoted number rejects the whole descriptor.
      ok = t->is_number_integer();
      if (ok) info.Time = t->get<int64_t>();
    }
  }
  if (!ok) {
    return absl::InvalidArgumentError(
        absl::StrCat("read IPDB json info '", url, "' failed: not an IPDB descriptor"));
  }
  return info;
}

}  // namespace

absl::StatusOr<IPDBInfo> InstallIPDB(const std::string& base, const std::string& type,
                                     const std::string& data_dir, const std::string& proxy) {
  if (!SafeName(type)) return absl::InvalidArgumentError(absl::StrCat("bad ipdb type ", type));
  const std::string info_url = absl::StrCat(base, "/ipdb/", type, ".json");
  const std::string target = absl::StrCat(data_dir, "/ipdb/", type);

  // The descriptor is requested without the proxy; checksums and archive use the client built with
  // it.
  std::shared_ptr<net::Client> plain = GetHTTPClient("");
  net::Request req;
  req.method = "GET";
  req.url = info_url;
  absl::StatusOr<net::Response> resp = plain->Do(std::move(req));
  if (!resp.ok()) return resp.status();
  absl::StatusOr<IPDBInfo> info = DecodeInfo(info_url, resp->body);
  if (!info.ok()) return info.status();
  if (!SafeName(info->Name)) {
    return absl::InvalidArgumentError(absl::StrCat("bad ipdb archive name ", info->Name));
  }

  const std::string url = absl::StrCat(base, "/ipdb/", info->Name);
  cp::Infof("Start downloading ipdb ...\n");
  // Set before the download starts, because the progress line reads this shared label.
  DownloadLabel() = "ipdb";
  std::shared_ptr<net::Client> client = GetHTTPClient(proxy);
  absl::StatusOr<Checksums> sums = FetchChecksums(*client, base + "/ipdb");
  if (!sums.ok()) return sums.status();
  cp::Infof("Downloading %s => %s\n", url, target);
  if (absl::Status s = Download(*client, url, target, true, false, &*sums); !s.ok()) {
    // Keeps the original status code, so callers can still tell kinds of failure apart.
    return absl::Status(s.code(),
                        absl::StrCat("download ", url, " to ", target, " failed: ", s.message()));
  }
  return info;
}

}  // namespace qv::installer::road
