/*
 * Installs or upgrades the agent's configuration file and its service. Both routes work on one
 * config object held by the caller: an install fills it, writes it and then installs the service,
 * while an upgrade reinstalls the service first if asked, then loads, adjusts and rewrites the
 * file. Errors a caller must tell apart carry a status payload set here and read back by the two
 * predicates, so the wording of a message never decides.
 */
#include "installer/setup/conf_install.h"

#include <filesystem>
#include <string_view>

#include <openssl/rand.h>

#include "absl/strings/cord.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "base/go_quote.h"
#include "installer/setup/flags.h"
#include "installer/setup/texts.h"
#include "installer/setup/user_group.h"

namespace qv::installer::setup {
namespace {

std::string Message(const absl::Status& st) { return std::string(st.message()); }

void UninstallLogged(service::Service& svc) {
  if (absl::Status st = service::Control(svc, "uninstall"); !st.ok())
    UpgradeLog()->Warnf("uninstall service failed: %s", Message(st));
}

constexpr char kServiceInstallPayload[] = "qv/service-install";
constexpr char kConfigWritePayload[] = "qv/config-write";

// Builds a new status with the same code and a longer message; payloads on st are not carried
// over. It is meant for failures only, since an OK status holds neither message nor payload.
absl::Status Marked(const absl::Status& st, absl::string_view text, const char* mark) {
  absl::Status out(st.code(), absl::StrCat(text, Message(st)));
  out.SetPayload(mark, absl::Cord("1"));
  return out;
}

absl::Status InstallLogged(service::Service& svc) {
  absl::Status st = service::Control(svc, "install");
  if (st.ok()) return st;
  UpgradeLog()->Errorf("install service failed: %s", Message(st));
  return Marked(st, "install service: ", kServiceInstallPayload);
}

// The agent's remote-control routes admit only callers that present this
// secret; the upgrader reads it from the same file. An existing one is kept.
void EnsureZCXSecret(config::Config& cfg) {
  // A configuration without this section gains one here, so the secret has a place to go.
  config::ZCXConfig& zcx = cfg.ZCXConfig ? *cfg.ZCXConfig : cfg.ZCXConfig.emplace();
  if (!zcx.Secret.empty()) return;
  unsigned char bytes[32];
  // The buffer may be used only when RAND_bytes returns 1. On failure the secret stays empty and
  // the caller carries on.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    UpgradeLog()->Errorf("no random bytes for the remote-control secret");
    return;
  }
  // 32 bytes become 64 lowercase hex digits.
  zcx.Secret = absl::BytesToHexString(
      absl::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

}  // namespace

bool IsServiceInstallError(const absl::Status& st) {
  return st.GetPayload(kServiceInstallPayload).has_value();
}

bool IsConfigWriteError(const absl::Status& st) {
  return st.GetPayload(kConfigWritePayload).has_value();
}

void uninstallQVService(service::Service& svc) {
  auto log = UpgradeLog();
  absl::StatusOr<service::Status> status = svc.Status();
  if (!status.ok()) {
    if (service::IsNotInstalled(status.status())) {
      log->Infof("quorvel service not installed before");
    } else if (service::IsFailedState(status.status())) {
      // A failed unit is still installed; left in place it would make the
      // following install fail and keep the old definition.
      UninstallLogged(svc);
    } else {
      log->Warnf("svc.Status: %s", Message(status.status()));
    }
    return;
  }
  // A refused uninstall is only logged, so the caller's install is still tried. An unknown state
  // leaves the service alone.
  switch (*status) {
    case service::Status::kRunning:
      log->Warnf("unexpected: quorvel service should have stopped");
      UninstallLogged(svc);
      break;
    case service::Status::kStopped:
      UninstallLogged(svc);
      break;
    case service::Status::kUnknown:
      break;
  }
}

absl::Status Install(InstallerArgs& args, config::Config& cfg, service::Service& svc,
                     const InstallHost& host) {
  auto log = UpgradeLog();
  uninstallQVService(svc);
  // The input list is already in cfg when this fails; only the cloud provider's file is lacking,
  // so the install can go on.
  if (absl::Status st = injectDefInputs(args, cfg, host); !st.ok())
    log->Warnf("WriteDefInputs: %s, ignored", Message(st));
  EnsureZCXSecret(cfg);
  // The secret must be in cfg by now to reach the file. Fatalf does not return, so no service is
  // installed without a configuration.
  if (absl::Status st = cfg.InitCfg(host.main_conf_path); !st.ok())
    log->Fatalf("failed to init quorvel main config: %s", Message(st));
  log->Infof("Installing service %s...", base::Quote("quorvel"));
  if (absl::Status st = InstallLogged(svc); !st.ok()) return st;
  // Runs last: a failure here leaves the written file and the installed service in place.
  if (args.InstallRUMSymbolTools != 0 && host.install_symbol_tools) {
    if (absl::Status st = host.install_symbol_tools(); !st.ok()) {
      log->Errorf("unable to install RUM symbol tools: %s", Message(st));
      return st;
    }
  }
  return absl::OkStatus();
}

absl::Status Upgrade(InstallerArgs& args, config::Config& cfg, service::Service& svc,
                     const InstallHost& host) {
  auto log = UpgradeLog();
  if (args.shouldReinstallService) {
    log->Infof("service updated, uninstall it...");
    uninstallQVService(svc);
    log->Infof("re-installing service quorvel...");
    if (absl::Status st = InstallLogged(svc); !st.ok()) return st;
  }
  // Loading comes before the flags, which would otherwise be overwritten by the file's values. A
  // failed load returns before the rewrite, so defaults never replace the file.
  if (absl::Status st = cfg.LoadMainTOML(host.main_conf_path); !st.ok()) {
    log->Warnf("load main config: %s, ignored", Message(st));
    return st;
  }
  if (absl::Status st = LoadInstallerArgs(args, cfg, host); !st.ok()) return st;
  upgradeMainConfInstance(cfg, host);
  // Without the flag the list is merged from the one in the loaded file, so this has to follow the
  // load.
  if (absl::Status st = injectDefInputs(args, cfg, host); !st.ok()) return st;
  EnsureZCXSecret(cfg);
  if (absl::Status st =
          cfg.TryUpgradeCfg(host.main_conf_path, config::QVConfBackupName(host.main_conf_path));
      !st.ok()) {
    log->Errorf("failed to init quorvel main config: %s", Message(st));
    return Marked(st, "failed to init quorvel main config: ", kConfigWritePayload);
  }
  for (const std::string& dir : {host.data_dir, host.conf_dir})
    if (absl::Status st = mkdir(dir, 0755); !st.ok()) return st;
  return absl::OkStatus();
}

}  // namespace qv::installer::setup
