/*
 * Ties the installer's command line to one shared record and prints a summary from it.
 * DeclareFlags hands the flag set a pointer to a field for each flag, so parsing writes straight
 * into the record and nothing has to be copied out afterwards. SetBuildValues fills fields that no
 * flag is bound to, and InfoText only reads. The text is therefore complete only once parsing,
 * SetBuildValues and the derivation of the data address have all run on the same record.
 */
#include "installer/installer_args.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "installer/build_info.h"
#include "installer/go_flag.h"

namespace qv::installer {

// The record is created on the first call and never deleted, so no destructor runs at exit and
// references to it stay valid until the process ends. C++ makes the creation itself thread-safe,
// but not later access to the fields.
InstallerArgs& Args() {
  static InstallerArgs* args = new InstallerArgs();
  return *args;
}

// None of these three fields is bound to a flag. The base given on the command line goes to
// DistBaseURL instead, so both the built-in base and the requested one remain available.
void SetBuildValues(InstallerArgs* args) {
  args->QuorvelVersion = std::string(kBuildVersion);
  args->QuorvelBaseURL = std::string(kBuildBaseURL);
  args->BrandURL = std::string(kBuildBrandURL);
}

// The flag set keeps pointers into the record, so the record must outlive parsing. Most defaults
// are empty, zero or false, and the record does not show whether a flag was given: "-port 0"
// leaves the same HTTPPort as no -port at all.
void DeclareFlags(FlagSet* f, InstallerArgs* a) {
  // With an empty usage text and a false default, the help output shows just "  -upgrade" with no
  // description line below it. The program test matches that exact text.
  f->Bool("upgrade", &a->FlagQVUpgrade, false, "");
  // A number rather than a switch: the flag needs a value, as in "-upgrade-manager 1", and
  // "-upgrade-manager x" ends with a parse error.
  f->Int("upgrade-manager", &a->FlagUpgraderEnabled, 0,
         "whether we should upgrade the Quorvel upgrade service");
  f->String("install-log", &a->FlagInstallLog, "qv-install-upgrade.log",
            "log file during install or upgrade");
  // The default is a comma-separated pair of paths relative to the working directory. With build
  // values linux, amd64 and 1.92.0 it becomes "./quorvel-linux-amd64-1.92.0.tar.gz,./data.tar.gz".
  f->String("srcs", &a->FlagSrc,
            absl::StrFormat("./quorvel-%s-%s-%s.tar.gz,./data.tar.gz", kBuildOS, kBuildArch,
                            kBuildVersion),
            "local path of install files");
  f->Int("install-only", &a->FlagInstallOnly, 0, "install only, not start");
  f->Bool("info", &a->FlagInfo, false, "show installer info");
  // Still declared, so a command line that carries it parses instead of stopping with "flag
  // provided but not defined".
  f->Bool("offline", &a->FlagOffline, false, "-offline option removed");
  f->Bool("download-only", &a->FlagDownloadOnly, false, "only download install packages");
  // Stored as typed. Parsing accepts any text here, and a base that is not a URL is only rejected
  // by the later address step.
  f->String("installer_base_url", &a->DistBaseURL, "", "install quorvel and data BaseUrl");
  f->String("user-name", &a->FlagUserName, "",
            "set system username to running quorvel, default are root");
  // Takes text, so "-lite" alone fails with "flag needs an argument" and "-lite true" is the
  // working form. Parsing fills FlagLite only; the IsLite switch is a separate field.
  f->String("lite", &a->FlagLite, "", "install quorvel lite");
  f->String("sordane", &a->FlagSordane, "", "install quorvel eBPF span linker");
  f->String("apm-instrumentation-enabled", &a->InstrumentationEnabled, "",
            "enable APM instrumentation");
  f->String("halvern", &a->HalvernURLs, "",
            "Halvern host, example: https://halvern.example.com?token=<your-token>");
  f->String("proxy", &a->Proxy, "", "http proxy http://ip:port for quorvel");
  f->String("enable-inputs", &a->EnableInputs, "",
            "default enable inputs(comma splited, example:cpu,mem,disk)");
  f->Int("install-rum-symbol-tools", &a->InstallRUMSymbolTools, 0,
         "whether to install RUM source map tools");
  f->Bool("ota", &a->OTA, false, "auto update");
  f->String("install-externals", &a->InstallExternals, "", "install some external inputs");
  f->String("zcx-enable", &a->ZCXEnable, "", "enable ZCX");
  f->String("zcx-websocket-server", &a->ZCXWebsocketServer, "", "ZCX websocket server");
  // Shares its field with global-host-tags below. The two values are not merged: whichever flag is
  // parsed last replaces the other. Both defaults must stay equal, because each declaration writes
  // its own into the same field.
  f->String("global-tags", &a->GlobalHostTags, "", "Deprecated, use global-host-tag");
  f->String("global-host-tags", &a->GlobalHostTags, "",
            "enable global host tags, example: host= __quorvel_hostname,ip= __quorvel_ip");
  f->String("global-election-tags", &a->GlobalElectionTags, "",
            "enable global environment tags, example: project=my-project,cluster=my-cluster");
  // A second name for the GlobalElectionTags field, with the same last-one-wins rule as the host
  // tag pair.
  f->String("global-env-tags", &a->GlobalElectionTags, "",
            "Deprecated, use --global-election-tags");
  f->String("enable-election", &a->EnableElection, "", "quorvel election");
  f->String("namespace", &a->ElectionNamespace, "", "quorvel namespace");
  f->Int("port", &a->HTTPPort, 0, "quorvel HTTP port");
  f->String("listen", &a->HTTPListen, "", "quorvel HTTP listen");
  f->String("http-public-apis", &a->HTTPPublicAPIs, "",
            "set which apis can be access by remote, split by comma.");
  f->String("http-disabled-apis", &a->HTTPDisabledAPIs, "",
            "(Deprecated) set which apis are disallowed access by remote, split by comma.");
  f->String("http-socket", &a->HTTPSocket, "", "set socket file for HTTP APIs");
  f->String("env_hostname", &a->HostName, "", "host name");
  f->String("ipdb-type", &a->IPDBType, "", "ipdb type");
  f->String("cloud-provider", &a->CloudProvider, "",
            "specify cloud provider(accept aliyun/tencent/aws)");
  // The field holds 0 when the flag is absent. The 2.0 in the help text is not written here, and
  // the same goes for the worker count on the next flag.
  f->Float("wal-capacity", &a->WALCapacity, 0, "Set WAL cache capacity in GB(default 2.0)");
  f->Int("wal-workers", &a->WALWorkers, 0, "Set WAL flush workers(default limited-CPU-cores * 8)");
  f->String("confd-backend", &a->ConfdBackend, "", "backend kind");
  f->String("confd-basic-auth", &a->ConfdBasicAuth, "", "if backend need auth");
  f->String("confd-client-ca-keys", &a->ConfdClientCaKeys, "", "backend ca key");
  f->String("confd-client-cert", &a->ConfdClientCert, "", "backend cert key");
  f->String("confd-client-key", &a->ConfdClientKey, "", "backend cert key id");
  f->String("confd-backend-nodes", &a->ConfdBackendNodes, "", "backend nodes ip");
  f->String("confd-password", &a->ConfdPassword, "", "backend login password");
  f->String("confd-scheme", &a->ConfdScheme, "", "backend scheme");
  f->String("confd-separator", &a->ConfdSeparator, "", "backend separator");
  f->String("confd-username", &a->ConfdUsername, "", "backend login username");
  f->String("confd-access-key", &a->ConfdAccessKey, "", "backend access key id");
  f->String("confd-secret-key", &a->ConfdSecretKey, "", "backend secret key");
  f->String("confd-confd-namespace", &a->ConfdConfdNamespace, "", "confd config namespace id");
  f->String("confd-pipeline-namespace", &a->ConfdPipelineNamespace, "",
            "pipeline config namespace id");
  f->String("confd-region", &a->ConfdRegion, "", "aws region");
  // The one numeric flag with a default other than zero. The record itself initialises this field
  // to 0, so the 60 appears only after this declaration has run.
  f->Int("confd-circle-interval", &a->ConfdCircleInterval, 60,
         "backend loop search interval second");
  f->String("input-configs", &a->InputConfigs, "", "Specify multiple inputs config items");
  f->String("git-url", &a->GitURL, "", "git repository url");
  f->String("git-key-path", &a->GitKeyPath, "", "git repository access private key path");
  f->String("git-key-pw", &a->GitKeyPW, "", "git repository access private use password");
  f->String("git-branch", &a->GitBranch, "", "git repository branch name");
  f->String("git-pull-interval", &a->GitPullInterval, "", "git repository pull interval");
  f->String("rum-origin-ip-header", &a->RumOriginIPHeader, "", "rum only");
  f->String("disable-404page", &a->RumDisable404Page, "", "quorvel rum 404 page");
  f->String("log-level", &a->LogLevel, "", "log level setting");
  f->String("log", &a->Log, "", "log setting");
  f->String("api-access-log", &a->APIAccessLog, "", "set HTTP API access log");
  f->String("pprof-listen", &a->PProfListen, "", "pprof listen");
  f->String("enable-halvern-sinker", &a->EnableSinker, "", "enable halvern sinker");
  f->String("sinker-global-customer-keys", &a->SinkerGlobalCustomerKeys, "", "sinker configures");
  f->Int("limit-disabled", &a->LimitDisabled, 0,
         "enable disable resource limits for CPU and memory in linux and windows");
  // Has its own field, separate from limit-cpucores, so a command line can set both and nothing is
  // decided between them at this point.
  f->Float("limit-cpumax", &a->LimitCPUMax, 0, "CPU max usage(Deprecated: use --limit-cpucores)");
  f->Float("limit-cpucores", &a->LimitCPUCores, 0, "limited CPU cores");
  f->Float("limit-cpumin", &a->LimitCPUMin, 0, "CPU min usage, Deprecated");
  f->Int("limit-memmax", &a->LimitMemMax, 0, "memory limit");
  f->String("crypto-aes_key", &a->CryptoAESKey, "", "ENC crypto for AES key");
  f->String("crypto-aes_key_file", &a->CryptoAESKeyFile, "", "ENC crypto for AES key filepath");
}

// A field that has not been filled yet gives a label with nothing after the colon, not an error.
std::string InfoText(const InstallerArgs& args) {
  auto line = [](std::string_view label, std::string_view value) {
    // Labels are padded on the right to 15 columns so the colons line up: "Version" gets eight
    // spaces. A longer label would be printed whole and push its colon out.
    return absl::StrFormat("%-15s: %s\n", label, value);
  };
  return absl::StrCat("\n", line("Version", args.QuorvelVersion), line("Build At", kBuildTime),
                      line(kToolchainLabel, kToolchainVersion),
                      line("BaseUrl", args.QuorvelBaseURL), line("Data", args.DistDataURL));
}

}  // namespace qv::installer
