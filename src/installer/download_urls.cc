/*
 * Turns a base text, the version and the build platform into the addresses a release is fetched
 * from. UpdateDownloadURLs parses the base, has DownloadBase settle its scheme, lists the target
 * fields with their base and name in one table, and then lets Join fill them in table order.
 */
#include "installer/download_urls.h"

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/go_quote.h"
#include "base/status.h"
#include "base/strview.h"
#include "installer/build_info.h"
#include "web/go_url.h"

namespace qv::installer {
namespace {

// Assigns `field` only after the join succeeded, so on an error it keeps its old value.
absl::Status Join(std::string* field, std::string_view base, std::string_view name) {
  absl::StatusOr<std::string> url = web::JoinURLPath(base, name);
  if (!url.ok()) return url.status();
  *field = *std::move(url);
  return absl::OkStatus();
}

}  // namespace

std::string DownloadBase(const InstallerArgs& args) {
  const std::string& text = args.DistBaseURL.empty() ? args.QuorvelBaseURL : args.DistBaseURL;
  // Only a given DistBaseURL may bring its own scheme; the build-time base gets the prefix
  // whatever it begins with.
  if (!args.DistBaseURL.empty() && text.size() >= 4 && absl::StartsWith(text, "http")) {
    return text;
  }
  return absl::StrCat("https://", text);
}

absl::Status UpdateDownloadURLs(InstallerArgs* args) {
  const std::string& text = args->DistBaseURL.empty() ? args->QuorvelBaseURL : args->DistBaseURL;
  // Parsed as given, before a scheme is added, so the message quotes the text unchanged.
  if (absl::Status parsed = web::ParseGoURL(text).status(); !parsed.ok()) {
    return absl::Status(parsed.code(), absl::StrCat(base::Quote(text),
                                                    " can not parse to URL: ", parsed.message()));
  }
  // The table holds views of `base_url` and `brand`, so both must outlive it.
  const std::string base_url = DownloadBase(*args);
  const std::string brand = absl::StrCat("https://", args->BrandURL);
  const std::string version = args->QuorvelVersion;
  auto file = [&](std::string_view format_name) {
    return absl::StrFormat("%s-%s-%s-%s.tar.gz", format_name, kBuildOS, kBuildArch, version);
  };
  struct Address {
    std::string* field;
    std::string_view base;
    std::string name;
  };
  std::vector<Address> addresses = {
      {&args->DistDataURL, base_url, "data.tar.gz"},
      {&args->DistQvUpgraderURL, base_url,
       absl::StrFormat("%s-%s-%s.tar.gz", "qv_upgrader", kBuildOS, kBuildArch)},
      {&args->DistQuorvelURL, base_url, file("quorvel")},
      {&args->DistQuorvelLiteURL, base_url, file("quorvel_lite")},
      {&args->DistQuorvelSordaneURL, base_url, file("quorvel_sordane")},
      {&args->DistQuorvelAPMInjectURL, base_url, file("quorvel-apm-inject")},
      {&args->DistQuorvelAPMInjJavaLibURL, brand, "dd-image/dd-java-agent.jar"},
      {&args->DistQuorvelAPMInjPHPLibURL, base_url, "ddtrace-lib/dd-trace-php/"},
  };
  // The Java agent already has an entry with the brand base. This one must come after it: the loop
  // runs in order and the later join overwrites the field.
  if (!args->DistBaseURL.empty()) {
    addresses.push_back(
        {&args->DistQuorvelAPMInjJavaLibURL, base_url, "apm_lib/dd-java-agent.jar"});
  }
  for (const Address& a : addresses) {
    if (absl::Status s = Join(a.field, a.base, a.name); !s.ok()) return s;
  }
  return absl::OkStatus();
}

}  // namespace qv::installer
