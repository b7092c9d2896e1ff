/*
 * Asks the distribution server which release it offers and returns that as a version record. The
 * base address is first brought to one canonical form, then the record is fetched, decoded from
 * JSON and parsed, and its download address is replaced by the base that was queried. Each stage
 * puts its own context in front of an error, so the final message reads from the base address down
 * to the cause.
 */
#include "installer/online_version.h"

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "base/logger.h"
#include "base/status.h"
#include "base/strview.h"
#include "installer/download.h"
#include "net/cli.h"
#include "net/http.h"
#include "nlohmann/json.hpp"

namespace qv::installer {
namespace {

absl::Status Failed(std::string_view context, absl::string_view why) {
  return base::Errorf(absl::StatusCode::kUnavailable, "%s%s", context, why);
}

// encoding/json into the record: keys without regard to case, the last of
// equal keys wins, other keys ignored, text values only.
absl::Status Decode(const std::string& body, VerInfo* v) {
  // The ordered form keeps the document's key order, which decides between keys differing only in
  // case: {"version":"1","Version":"2"} leaves "2". A sorted map would visit "Version" first and
  // leave "1".
  nlohmann::ordered_json doc;
  try {
    doc = nlohmann::ordered_json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    size_t first = body.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return Failed("", "unexpected end of JSON input");
    // Covers replies that are not JSON at all: a page starting with "<html>" reports invalid
    // character '<'. A body that starts plausibly and breaks later gets the library's own message.
    if (!absl::StrContains("{[\"-0123456789tfn", body[first])) {
      return Failed("", absl::StrCat("invalid character '", std::string(1, body[first]),
                                     "' looking for beginning of value"));
    }
    return Failed("", e.what());
  }
  // A bare null succeeds and leaves the record untouched, so the version parse in Fetch has to
  // judge the empty fields.
  if (doc.is_null()) return absl::OkStatus();
  if (!doc.is_object()) {
    return Failed("", absl::StrCat("json: cannot unmarshal ", doc.type_name(),
                                   " into Go value of type version.VerInfo"));
  }
  struct Key {
    const char* name;
    std::string* field;
  };
  const Key keys[] = {{"version", &v->VersionString},
                      {"commit", &v->Commit},
                      {"date_utc", &v->ReleaseDate},
                      {"download_url", &v->DownloadURL}};
  for (const auto& [key, value] : doc.items()) {
    for (const Key& k : keys) {
      if (!absl::EqualsIgnoreCase(key, k.name)) continue;
      // Null leaves the field as it was, including a value set by an earlier key.
      if (value.is_null()) continue;
      if (!value.is_string()) {
        return Failed("",
                      absl::StrCat("json: cannot unmarshal ", value.type_name(),
                                   " into Go struct field VerInfo.", k.name, " of type string"));
      }
      *k.field = value.get<std::string>();
    }
  }
  return absl::OkStatus();
}

absl::StatusOr<VerInfo> Fetch(const std::string& url, std::string_view proxy,
                              absl::Duration timeout) {
  std::shared_ptr<net::Client> client = GetHTTPClient(proxy);
  // Zero or a negative duration keeps whatever timeout the client already has.
  if (timeout > absl::ZeroDuration()) client->SetTimeout(timeout);
  net::Request req;
  req.method = "GET";
  req.url = url + "version";
  absl::StatusOr<net::Response> resp = client->Do(std::move(req));
  if (!resp.ok()) return Failed("http Do request err=", resp.status().message());
  VerInfo v;
  if (absl::Status s = Decode(resp->body, &v); !s.ok()) {
    return Failed("json unmarshal err=", s.message());
  }
  if (absl::Status s = v.Parse(); !s.ok()) return s;
  // Overwrites the server's own download_url, which must still be text or null for decoding to
  // succeed.
  v.DownloadURL = url;
  return v;
}

}  // namespace

std::string CanonicalInstallBaseURL(std::string_view base) {
  std::string url(base);
  if (!absl::EndsWith(url, "/")) url += '/';
  if (!absl::EndsWith(url, "/quorvel/")) url += "quorvel/";
  return url;
}

absl::StatusOr<VerInfo> GetOnlineVersions(std::string_view base, std::string_view proxy,
                                          absl::Duration timeout) {
  absl::StatusOr<VerInfo> v = Fetch(CanonicalInstallBaseURL(base), proxy, timeout);
  if (!v.ok())
    return base::Wrap(absl::StrCat("get version from ", base::ToAbsl(base), " failed"), v.status());
  base::SLogger("cmds")->Debugf("get %s version: %s", "Online", v->String());
  return v;
}

}  // namespace qv::installer
