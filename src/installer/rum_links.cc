/*
 * Holds the download addresses of the symbol tools, keyed by tool and then by platform, and looks
 * them up. A table is built from one base address; lookups take the table as a parameter, so they
 * work on the shared table as well as on one made for another base.
 */
#include "installer/rum_links.h"

#include "absl/strings/str_cat.h"
#include "base/strview.h"
#include "installer/build_info.h"
#include "installer/online_version.h"

namespace qv::installer::rum {

LinkTable SetupLinks(std::string_view base) {
  const std::string b = CanonicalInstallBaseURL(base);
  // Joins without adding a slash. The relative paths start without one, so the canonical base has
  // to end in it.
  auto at = [&](std::string_view rel) { return absl::StrCat(b, base::ToAbsl(rel)); };
  // One archive serves both architectures of a system here and for the command line tools, whereas
  // java and atosl have one per architecture.
  const std::string ndk_mac = at("sourcemap/ndk/android-ndk-r22b-x64-mac-simplified.tar.gz");
  const std::string ndk_linux = at("sourcemap/ndk/android-ndk-r25-x64-linux-simplified.tar.gz");
  const std::string tools_mac = at("sourcemap/R8/commandlinetools-mac-8512546_simplified.tar.gz");
  const std::string tools_linux =
      at("sourcemap/R8/commandlinetools-linux-8512546_simplified.tar.gz");
  // File names are spelled out because they follow no common pattern: the darwin/arm64 JDK is
  // 11.0.15_10 while the others are 11.0.16_8. The platform keys must match the form PlatformKey
  // returns.
  return {
      {"java",
       {{"darwin/amd64", at("sourcemap/jdk/OpenJDK11U-jdk_x64_mac_hotspot_11.0.16_8.tar.gz")},
        {"darwin/arm64", at("sourcemap/jdk/OpenJDK11U-jdk_aarch64_mac_hotspot_11.0.15_10.tar.gz")},
        {"linux/amd64", at("sourcemap/jdk/OpenJDK11U-jdk_x64_linux_hotspot_11.0.16_8.tar.gz")},
        {"linux/arm64",
         at("sourcemap/jdk/OpenJDK11U-jdk_aarch64_linux_hotspot_11.0.16_8.tar.gz")}}},
      {"cmdline-tools",
       {{"darwin/amd64", tools_mac},
        {"darwin/arm64", tools_mac},
        {"linux/amd64", tools_linux},
        {"linux/arm64", tools_linux}}},
      {"proguard", {{"default", at("sourcemap/proguard/proguard-7.2.2.tar.gz")}}},
      {"android-ndk",
       {{"darwin/amd64", ndk_mac},
        {"darwin/arm64", ndk_mac},
        {"linux/amd64", ndk_linux},
        {"linux/arm64", ndk_linux}}},
      {"atosl",
       {{"darwin/amd64", at("sourcemap/atosl/atosl-darwin-x64")},
        {"darwin/arm64", at("sourcemap/atosl/atosl-darwin-arm64")},
        {"linux/amd64", at("sourcemap/atosl/atosl-linux-x64")},
        {"linux/arm64", at("sourcemap/atosl/atosl-linux-arm64")}}},
  };
}

// Built on the first call and kept for the life of the process. The reference is mutable and
// shared, so a change made through it is seen by later callers; no lock guards such changes.
LinkTable& Links() {
  static LinkTable* table =
      new LinkTable(SetupLinks(absl::StrCat("https://", base::ToAbsl(kBuildBrandURL))));
  return *table;
}

// Comes from the build constants, not from a query of the running machine; a linux build for amd64
// gives "linux/amd64".
std::string PlatformKey() {
  return absl::StrCat(base::ToAbsl(kBuildOS), "/", base::ToAbsl(kBuildArch));
}

absl::StatusOr<std::string> ToolDownloadURL(const LinkTable& links, std::string_view tool,
                                            std::string_view platform) {
  if (auto t = links.find(std::string(tool)); t != links.end()) {
    // An exact platform match wins over "default". proguard has only the default entry, so every
    // platform gets the same archive, while atosl has none and an unlisted platform falls through
    // to the error, just as an unknown tool does.
    if (auto u = t->second.find(std::string(platform)); u != t->second.end()) return u->second;
    if (auto u = t->second.find("default"); u != t->second.end()) return u->second;
  }
  return absl::NotFoundError(absl::StrCat("the tool [", base::ToAbsl(tool),
                                          "] doesnot have downloading link for architeture [",
                                          base::ToAbsl(platform), "] yet"));
}

}  // namespace qv::installer::rum
