/*
 * Works out which inputs the configuration enables and, for a known cloud provider, writes a
 * host-object file that names it. injectDefInputs drives both: it takes a list from the flag or
 * from the loaded configuration, merges it with the defaults, stores the result in cfg and then
 * turns to the provider. On an upgrade cfg must therefore be loaded first. A name with a leading
 * dash stands for a disabled input.
 */
#include <algorithm>
#include <filesystem>
#include <set>

#include "absl/strings/match.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "base/go_quote.h"
#include "base/strview.h"
#include "installer/setup/flag_steps.h"
#include "installer/setup/flags.h"
#include "installer/setup/texts.h"

namespace qv::installer::setup {
namespace {

constexpr const char* kCloudProviders[] = {"aliyun", "aws", "azure", "hwcloud", "tencent"};

// The commented cloud_provider line is searched for word for word by preEnableHostobjectInput;
// change one and the other must follow.
constexpr std::string_view kHostobjectSample =
    "\n"
    "[inputs.hostobject]\n"
    "\n"
    "#pipeline = '' # optional\n"
    "\n"
    "## Quorvel does not collect network virtual interfaces under the linux system.\n"
    "## Setting enable_net_virtual_interfaces to true will collect network virtual interfaces "
    "stats for linux.\n"
    "# enable_net_virtual_interfaces = true\n"
    "\n"
    "## Ignore mount points by filesystem type. Default ignored following FS types\n"
    "# ignore_fs = [\"tmpfs\", \"devtmpfs\", \"devfs\", \"iso9660\", \"overlay\", \"autofs\", "
    "\"squashfs\", \"aufs\"]\n"
    "\n"
    "\n"
    "[inputs.hostobject.tags] # (optional) custom tags\n"
    "# cloud_provider = \"aliyun\" # aliyun/tencent/aws\n"
    "# some_tag = \"some_value\"\n"
    "# more_tag = \"some_other_value\"\n"
    "# ...";

// The enabled list and the append switch of an install or an upgrade.
std::pair<std::vector<std::string>, bool> EnabledInputs(const InstallerArgs& args,
                                                        const config::Config& cfg) {
  // The flag wins over the file, on an upgrade too. Without it, an install passes an empty list,
  // which means the plain defaults, while an upgrade with no listed inputs passes a lone dash,
  // which disables them all.
  if (!args.EnableInputs.empty()) return {absl::StrSplit(args.EnableInputs, ','), false};
  if (!args.FlagQVUpgrade) return {{}, false};
  if (cfg.DefaultEnabledInputs && !cfg.DefaultEnabledInputs->empty())
    return {*cfg.DefaultEnabledInputs, true};
  return {{"-"}, true};
}

}  // namespace

const std::vector<std::string>& DefaultInputs() {
  static const std::vector<std::string> kDefaults = {
      "cpu",        "disk", "diskio",         "mem",       "swap", "system",
      "hostobject", "net",  "host_processes", "container", "qv",   "statsd"};
  return kDefaults;
}

namespace {

// One order for every result: byte order, no repeats. An install and the
// upgrade of an untouched file then agree, and the upgrade leaves the file.
std::vector<std::string> Sorted(std::vector<std::string> res) {
  std::sort(res.begin(), res.end());
  // unique drops only neighbouring repeats, so the sort has to come first.
  res.erase(std::unique(res.begin(), res.end()), res.end());
  return res;
}

}  // namespace

// Names in enabled are kept as given; the defaults are then added plain or dashed, depending on
// what the list holds.
std::vector<std::string> mergeDefaultInputs(const std::vector<std::string>& defaults,
                                            const std::vector<std::string>& enabled, bool append) {
  if (enabled.empty()) return Sorted(defaults);
  auto log = UpgradeLog();
  log->Infof("enabled input list: %s", GoSyntax(enabled));
  std::vector<std::string> res;
  std::set<std::string> enable, disable;
  for (const std::string& e : enabled) {
    // A lone dash disables every default and ends the walk: "nginx,-,mysql" keeps nginx and never
    // reaches mysql.
    if (e == "-") {
      for (const std::string& d : defaults) res.push_back("-" + d);
      return Sorted(std::move(res));
    }
    res.push_back(e);
    if (absl::StartsWith(e, "-")) {
      disable.insert(e);
      log->Warnf("input %s disabled", base::Quote(e));
    } else {
      enable.insert(e);
    }
  }
  // In a mixed list disabling wins. For "cpu,-disk,nginx" clearing enable skips the loop that
  // would dash the unnamed defaults; they are added plain instead, and the second cpu is dropped
  // by Sorted.
  if (!enable.empty() && !disable.empty()) enable.clear();
  if (!disable.empty()) {
    for (const std::string& d : defaults) {
      if (disable.count("-" + d)) continue;
      res.push_back(d);
      log->Infof("input %s enabled", base::Quote(d));
    }
  }
  if (!enable.empty()) {
    for (const std::string& d : defaults) {
      // With append, a file list of nginx and cpu gains all the defaults. Without it, "cpu,mem"
      // leaves the other ten defaults dashed.
      if (append) {
        res.push_back(d);
        log->Infof("input %s enabled", base::Quote(d));
      } else if (!enable.count(d)) {
        res.push_back("-" + d);
        log->Warnf("input %s disabled", base::Quote(d));
      }
    }
  }
  return Sorted(std::move(res));
}

std::string preEnableHostobjectInput(std::string_view provider) {
  // Two spaces take the place of the comment mark, which makes the line active and keeps its
  // column.
  return absl::StrReplaceAll(
      base::ToAbsl(kHostobjectSample),
      {{"# cloud_provider = \"aliyun\"", "  cloud_provider = \"" + std::string(provider) + "\""}});
}

absl::Status injectCloudProvider(const InstallerArgs& args, const InstallHost& host) {
  auto log = UpgradeLog();
  const std::string& provider = args.CloudProvider;
  // The match is exact, so "AWS" is unknown. An unknown name is no error, and it never reaches the
  // file text, where the provider is inserted without escaping.
  if (std::find(std::begin(kCloudProviders), std::end(kCloudProviders), provider) ==
      std::end(kCloudProviders)) {
    log->Warnf("Unknown cloud provider %s, ignored", base::Quote(provider));
    return absl::OkStatus();
  }
  log->Infof("try set cloud provider to %s...", provider);
  std::string path = (std::filesystem::path(host.conf_dir) / "hostobject.conf").string();
  if (absl::Status st = WriteConfFile(path, preEnableHostobjectInput(provider), 0644, args, host);
      !st.ok()) {
    log->Errorf("WriteFile: %s", std::string(st.message()));
    return st;
  }
  return absl::OkStatus();
}

absl::Status injectDefInputs(const InstallerArgs& args, config::Config& cfg,
                             const InstallHost& host) {
  auto [enabled, append] = EnabledInputs(args, cfg);
  // Stored before the provider is handled, so a caller that ignores a provider error still has the
  // list.
  cfg.DefaultEnabledInputs = mergeDefaultInputs(DefaultInputs(), enabled, append);
  auto log = UpgradeLog();
  if (args.CloudProvider.empty()) {
    log->Infof("Cloud provider not set");
    return absl::OkStatus();
  }
  if (absl::Status st = injectCloudProvider(args, host); !st.ok()) {
    log->Warnf("Failed to inject cloud-provider: %s", std::string(st.message()));
    return st;
  }
  log->Infof("Set cloud provider to %s ok", args.CloudProvider);
  return absl::OkStatus();
}

}  // namespace qv::installer::setup
