/*
 * Copies the installer's flags onto the configuration record, where an unset flag, empty or zero,
 * generally leaves the configured value alone. LoadInstallerArgs runs the gateway step first and
 * then three groups of flags; later steps build on or override what earlier ones wrote, so their
 * order matters. An error stops the sequence but does not undo what is already in the record.
 * CheckInstallerArgs runs the same token and listen derivations beforehand without changing its
 * arguments, so a refusal can come before the record is altered.
 */
#include "installer/setup/flags.h"

#include "base/go_quote.h"
#include "base/status.h"
#include "config/apply/load_envs.h"
#include "installer/setup/flag_steps.h"
#include "installer/setup/section.h"
#include "installer/setup/texts.h"
#include "installer/setup/user_group.h"

namespace qv::installer::setup {
namespace {

void ApplyServerFlags(InstallerArgs& args, config::Config& cfg, const InstallHost& host) {
  auto log = UpgradeLog();
  if (!args.FlagUserName.empty()) cfg.QuorvelUser = args.FlagUserName;
  if (!args.InstrumentationEnabled.empty()) {
    // This is a default for instrumented hosts: ApplyGatewayAndTags runs later and replaces it
    // when HTTPSocket is given.
    Section(cfg.HTTPAPI).ListenSocket = "/var/run/quorvel/quorvel.sock";
    Section(cfg.APMInject).InstrumentationEnabled = args.InstrumentationEnabled;
  }
  if (args.OTA) {
    cfg.AutoUpdate = true;
    log->Infof("set auto update(OTA enabled)");
  }
  if (!args.HTTPPublicAPIs.empty()) loadHTTPPublicAPIs(args, cfg);
  // Any text switches the control application on, "false" included.
  if (!args.ZCXEnable.empty()) {
    Section(cfg.ZCXConfig).Enable = true;
    log->Infof("set zcx enabled");
  }
  // A server address is enough to switch the application on, even when ZCXEnable is empty.
  if (!args.ZCXWebsocketServer.empty()) {
    config::ZCXConfig& zcx = Section(cfg.ZCXConfig);
    zcx.WebsocketServer = args.ZCXWebsocketServer;
    zcx.Enable = true;
    log->Infof("set zcx enabe: %s, websocket server: %s", BoolText(zcx.Enable),
               zcx.WebsocketServer);
  }
  if (!args.PProfListen.empty()) {
    cfg.PProfListen = args.PProfListen;
    log->Infof("pprof enabled? %s, listen on %s", BoolText(cfg.EnablePProf), cfg.PProfListen);
  }
  // Only the value 1 switches the limits off. Otherwise loadResourceLimit decides, and it returns
  // at once when the section is missing or disabled, so limits that are already off stay off. The
  // percentage it returns is not needed here.
  if (args.LimitDisabled == 1) {
    Section(cfg.ResourceLimitOptions).Enable = false;
    log->Infof("resource limit disabled, OS: %s", host.os_name);
  } else {
    loadResourceLimit(args, cfg, host.num_cpu);
  }
  if (!args.HostName.empty()) {
    Section(cfg.Environments)["ENV_HOSTNAME"] = args.HostName;
    log->Infof("set ENV_HOSTNAME to %s", args.HostName);
  }
}

absl::Status ApplyGatewayAndTags(InstallerArgs& args, config::Config& cfg) {
  auto log = UpgradeLog();
  // The WAL settings below dereference the gateway section, which is still missing when neither
  // the configuration nor loadHalvern supplied one. They must come after loadHalvern, because that
  // step replaces the whole section and would discard them.
  if (!cfg.Halvern) cfg.Halvern = gateway::NewDefaultHalvern();
  if (args.WALWorkers != 0) {
    cfg.Halvern->WAL.Workers = args.WALWorkers;
    log->Infof("set WAL workers to %d", args.WALWorkers);
  }
  // Comparing with the configured capacity keeps the log line for real changes; zero or a negative
  // value means the flag was not given.
  if (args.WALCapacity > 0 && args.WALCapacity != cfg.Halvern->WAL.MaxCapacityGB) {
    cfg.Halvern->WAL.MaxCapacityGB = args.WALCapacity;
    log->Infof("set WAL cap to %f GB", args.WALCapacity);
  }
  if (!args.GlobalHostTags.empty()) {
    // The parsed tags replace the configured map as a whole; nothing is merged.
    cfg.GlobalHostTags = config::ParseGlobalTags(args.GlobalHostTags);
    log->Infof("set global host tags to %s", GoSyntax(*cfg.GlobalHostTags));
  }
  if (!args.GlobalElectionTags.empty()) {
    config::StringMap& tags = Section(Section(cfg.Election).Tags);
    tags = config::ParseGlobalTags(args.GlobalElectionTags);
    log->Infof("set global election tags to %s", GoSyntax(tags));
  }
  // The text is not parsed: "false" enables the election just as "true" does.
  if (!args.EnableElection.empty()) {
    Section(cfg.Election).Enable = true;
    log->Infof("election enabled? %s", "true");
  }
  if (!args.ElectionNamespace.empty()) {
    Section(cfg.Election).Namespace = args.ElectionNamespace;
    log->Infof("set election namespace to %s", args.ElectionNamespace);
  }
  // Either flag alone is enough, as the missing half is taken from the configured address. On a
  // refusal the tags and election settings above are already in the record, while the socket and
  // the ipdb type below are not applied.
  if (!args.HTTPListen.empty() || args.HTTPPort != 0) {
    if (absl::Status st = loadHTTPServerSet(args, cfg); !st.ok()) return st;
  }
  if (!args.HTTPSocket.empty()) {
    Section(cfg.HTTPAPI).ListenSocket = args.HTTPSocket;
    log->Infof("set HTTP socket to %s", base::Quote(args.HTTPSocket));
  }
  ApplyInstalledIPDB(args, cfg);
  log->Infof("install version %s", args.QuorvelVersion);
  return absl::OkStatus();
}

void ApplySourceFlags(const InstallerArgs& args, config::Config& cfg, const InstallHost& host) {
  auto log = UpgradeLog();
  // Key and key file are written as a pair, so giving just one empties the other. Nothing is
  // written when the record has no crypto section.
  if ((!args.CryptoAESKey.empty() || !args.CryptoAESKeyFile.empty()) && cfg.Crypto) {
    cfg.Crypto->AESKey = args.CryptoAESKey;
    cfg.Crypto->AESKeyFile = args.CryptoAESKeyFile;
    log->Infof("set quorvel crypto key=%s or crypto key file=%s", maskPassword(args.CryptoAESKey),
               args.CryptoAESKeyFile);
  }
  addConfdConfig(args, cfg);
  if (!args.GitURL.empty()) {
    // Replaces the whole section with a single enabled repository; repositories configured before
    // are dropped.
    config::GitRepost git;
    git.PullInterval = args.GitPullInterval;
    git.Repos = std::vector<config::GitRepository>{{.Enable = true,
                                                    .URL = args.GitURL,
                                                    .SSHPrivateKeyPath = args.GitKeyPath,
                                                    .SSHPrivateKeyPassword = args.GitKeyPW,
                                                    .Branch = args.GitBranch}};
    cfg.GitRepos = std::move(git);
  }
  if (!args.RumDisable404Page.empty()) {
    Section(cfg.HTTPAPI).Disable404Page = true;
    log->Infof("set disable 404 page: %s", args.RumDisable404Page);
  }
  if (!args.RumOriginIPHeader.empty()) {
    Section(cfg.HTTPAPI).RUMOriginIPHeader = args.RumOriginIPHeader;
    log->Infof("set rum origin IP header: %s", args.RumOriginIPHeader);
  }
  if (!args.LogLevel.empty()) {
    Section(cfg.Logging).Level = args.LogLevel;
    log->Infof("set log level to %s", args.LogLevel);
  }
  if (!args.Log.empty()) {
    Section(cfg.Logging).Log = args.Log;
    log->Infof("set log to %s", args.Log);
  }
  if (!args.APIAccessLog.empty()) {
    Section(cfg.Logging).AccessLog = args.APIAccessLog;
    log->Infof("set API access log to %s", args.APIAccessLog);
  }
  // The one setting here that comes from the environment. The lookup function may be unset, and
  // calling an empty std::function would throw.
  if (std::string java_home = host.getenv ? host.getenv("JAVA_HOME") : ""; !java_home.empty())
    Section(cfg.RemoteJob).JavaHome = java_home;
  if (!args.InputConfigs.empty()) {
    // A failed write is only logged, so the installation goes on without the remaining input
    // files.
    if (absl::Status st = processInputConfigs(args, host); !st.ok())
      log->Warnf("process InputConfigs failed: %s, ignored", std::string(st.message()));
  }
}

}  // namespace

absl::Status CheckInstallerArgs(const InstallerArgs& args, const config::Config& cfg,
                                const InstallHost& host) {
  if (!args.HalvernURLs.empty()) {
    // Only the status matters; the gateway built here is thrown away and LoadInstallerArgs builds
    // its own.
    if (auto hv = getHalvern(args); !hv.ok()) return base::Wrap("getHalvern", hv.status());
  }
  if (!args.HTTPListen.empty() || args.HTTPPort != 0) {
    // DeriveHTTPListen writes the derived host and port back into its arguments, so it works on a
    // copy. A configured address that does not resolve yields nullopt and passes this check.
    InstallerArgs scratch = args;
    auto listen = DeriveHTTPListen(scratch, cfg.HTTPAPI ? cfg.HTTPAPI->Listen : "");
    if (!listen.ok()) return listen.status();
  }
  if (absl::Status st = CheckServiceUser(args, host); !st.ok())
    return base::Wrap("SetupUserGroup", st);
  return absl::OkStatus();
}

void ApplyInstalledIPDB(const InstallerArgs& args, config::Config& cfg) {
  // Without an installed database the configured type stays and no pipeline section is created.
  if (!args.IPDBInstalled) return;
  Section(cfg.Pipeline).IPdbType = args.IPDBType;
  UpgradeLog()->Infof("set ipdb type to %s", args.IPDBType);
}

absl::Status LoadInstallerArgs(InstallerArgs& args, config::Config& cfg, const InstallHost& host) {
  if (absl::Status st = loadHalvern(args, cfg); !st.ok()) return st;
  ApplyServerFlags(args, cfg, host);
  if (absl::Status st = ApplyGatewayAndTags(args, cfg); !st.ok()) return st;
  ApplySourceFlags(args, cfg, host);
  return absl::OkStatus();
}

}  // namespace qv::installer::setup
