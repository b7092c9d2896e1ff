#pragma once
// The installer's argument record: the build-time values, one field per flag,
// the edition switches, the service-reinstall mark and the download
// addresses. One record lives for the whole run (Args()); the road's steps
// read and write it from its single task, without locks.

#include <cstdint>
#include <string>

namespace qv::installer {

class FlagSet;

struct InstallerArgs {
  // Build-time values, written by the flag step after parsing.
  std::string QuorvelBaseURL, QuorvelVersion, BrandURL;

  bool OTA = false;
  std::string InstallExternals, EnableInputs, CloudProvider, Proxy, HalvernURLs, HTTPPublicAPIs,
      HTTPDisabledAPIs;
  int64_t InstallRUMSymbolTools = 0;
  std::string ZCXEnable, ZCXWebsocketServer;
  int64_t HTTPPort = 0;
  std::string HTTPSocket, HTTPListen, GlobalHostTags, HostName, IPDBType, InstrumentationEnabled;
  int64_t WALWorkers = 0;
  double WALCapacity = 0;
  std::string ConfdBackend, ConfdBasicAuth, ConfdClientCaKeys, ConfdClientCert, ConfdClientKey,
      ConfdBackendNodes, ConfdPassword, ConfdScheme, ConfdSeparator, ConfdUsername, ConfdAccessKey,
      ConfdSecretKey, ConfdConfdNamespace, ConfdPipelineNamespace, ConfdRegion;
  int64_t ConfdCircleInterval = 0;
  std::string InputConfigs, GitURL, GitKeyPath, GitKeyPW, GitBranch, GitPullInterval,
      EnableElection, GlobalElectionTags, ElectionNamespace, RumOriginIPHeader, RumDisable404Page,
      LogLevel, Log, APIAccessLog, PProfListen, EnableSinker, SinkerGlobalCustomerKeys;
  int64_t LimitDisabled = 0;
  double LimitCPUMax = 0, LimitCPUCores = 0, LimitCPUMin = 0;
  bool shouldReinstallService = false;
  int64_t LimitMemMax = 0;
  std::string CryptoAESKey, CryptoAESKeyFile;
  bool FlagQVUpgrade = false, FlagOffline = false, FlagDownloadOnly = false, FlagInfo = false;
  std::string FlagUserName, FlagInstallLog, FlagLite, FlagSordane, FlagSrc;

  // Edition switches.
  bool IsSordane = false, IsLite = false;

  int64_t FlagUpgraderEnabled = 0, FlagInstallOnly = 0;

  // Set by the download set once the -ipdb-type database is in place; the
  // flag mapping then names it in the configuration.
  bool IPDBInstalled = false;
  // Set when building the agent's service object stopped a running agent: a
  // run that fails after that starts it again.
  bool StoppedRunningAgent = false;

  // Download addresses; DistBaseURL is the -installer_base_url text as given.
  std::string DistBaseURL, DistDataURL, DistQuorvelLiteURL, DistQvUpgraderURL,
      DistQuorvelSordaneURL, DistQuorvelAPMInjectURL, DistQuorvelAPMInjJavaLibURL,
      DistQuorvelAPMInjPHPLibURL, DistQuorvelURL;
};

// The process-wide record.
InstallerArgs& Args();

// Declares the 74 installer flags on `flags`, in their fixed order, each bound
// to its field of `args` and writing its default there.
void DeclareFlags(FlagSet* flags, InstallerArgs* args);

// Writes the build-time values (version and the two bases) into `args`.
void SetBuildValues(InstallerArgs* args);

// The -info block: a line feed, then five "label : value" lines.
std::string InfoText(const InstallerArgs& args);

}  // namespace qv::installer
