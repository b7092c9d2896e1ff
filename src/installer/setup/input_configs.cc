#include <filesystem>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "base/base64.h"
#include "installer/setup/flag_steps.h"
#include "installer/setup/texts.h"

namespace qv::installer::setup {
namespace {

// The last element of a slash path: trailing slashes dropped, "" is ".",
// a path of slashes only is "/".
std::string LastElement(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return ".";
  if (p == "/") return p;
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

absl::Status processInputConfigs(const InstallerArgs& args, const InstallHost& host) {
  auto log = UpgradeLog();
  for (absl::string_view item_view : absl::StrSplit(args.InputConfigs, ';')) {
    if (item_view.empty()) continue;
    std::string item(item_view);
    std::vector<std::string> parts = absl::StrSplit(item, absl::MaxSplits(':', 1));
    if (parts.size() < 2) {
      log->Warnf("invalid input config format: %s, expected 'filename:base64'", item);
      continue;
    }
    std::string name(absl::StripAsciiWhitespace(parts[0]));
    std::string content(absl::StripAsciiWhitespace(parts[1]));
    if (name.empty() || content.empty()) {
      log->Warnf("empty filename or content in: %s", item);
      continue;
    }
    name = LastElement(name);
    if (name == "." || name == ".." || name == "/") {
      log->Warnf("invalid filename after sanitization: %s", parts[0]);
      continue;
    }
    if (!absl::EndsWith(name, ".conf")) name += ".conf";
    std::string path = (std::filesystem::path(host.conf_dir) / name).string();
    std::string bytes;
    if (absl::Status st = base::base64::Decode(content, &bytes); !st.ok()) {
      log->Errorf("base64 decode failed for file %s: %s", name, std::string(st.message()));
      continue;
    }
    // Inline configurations may carry credentials: private to the service user.
    if (absl::Status st = WriteConfFile(path, bytes, 0600, args, host); !st.ok()) {
      log->Errorf("write file %s failed: %s", path, std::string(st.message()));
      return st;
    }
    log->Infof("created/updated config file: %s", path);
  }
  return absl::OkStatus();
}

}  // namespace qv::installer::setup
