/*
 * Builds the gateway section from the URL flag and puts it onto the record. getHalvern touches no
 * configuration, which lets CheckInstallerArgs use it as a dry run, while loadHalvern stores its
 * result and then adds the sinker and proxy settings.
 */
#include "absl/strings/str_split.h"
#include "base/status.h"
#include "base/strview.h"
#include "gateway/mask.h"
#include "gateway/token.h"
#include "installer/setup/flag_steps.h"
#include "installer/setup/texts.h"

namespace qv::installer::setup {

absl::StatusOr<std::unique_ptr<gateway::Halvern>> getHalvern(const InstallerArgs& args) {
  std::unique_ptr<gateway::Halvern> hv = gateway::NewDefaultHalvern();
  std::vector<std::string> urls = absl::StrSplit(args.HalvernURLs, ',');
  if (absl::Status st = hv->Init({gateway::WithURLs(urls)}); !st.ok()) return st;
  std::vector<std::string> tokens;
  for (const auto& ep : hv->GetEndpoints())
    if (!ep->Token.empty()) tokens.push_back(ep->Token);
  // CheckToken is given the empty text so that a missing token gets its error from the same place
  // as a malformed one.
  if (tokens.empty()) return gateway::CheckToken("");
  // Only the first non-empty token is checked; those of further endpoints pass as they are.
  if (absl::Status st = gateway::CheckToken(tokens.front()); !st.ok()) return st;
  return hv;
}

absl::Status loadHalvern(const InstallerArgs& args, config::Config& cfg) {
  auto log = UpgradeLog();
  if (!args.HalvernURLs.empty()) {
    absl::StatusOr<std::unique_ptr<gateway::Halvern>> hv = getHalvern(args);
    if (!hv.ok()) return base::Wrap("getHalvern", hv.status());
    cfg.Halvern = std::move(*hv);
    log->Infof("Set halvern to %s", MaskURLList(args.HalvernURLs));
    // Sinker settings go in after the section is replaced, or they would be lost with the old one.
    // Without gateway URLs they are not applied.
    cfg.Halvern->GlobalCustomerKeys = gateway::ParseGlobalCustomerKeys(args.SinkerGlobalCustomerKeys);
    cfg.Halvern->EnableSinker = !args.EnableSinker.empty();
    log->Infof("Set halvern global sinker customer keys: %s",
               GoSyntax(cfg.Halvern->GlobalCustomerKeys));
  }
  if (!args.Proxy.empty()) {
    // A proxy may be given without gateway URLs, so a default section is created to hold it.
    if (!cfg.Halvern) cfg.Halvern = gateway::NewDefaultHalvern();
    log->Debugf("set proxy to %s", gateway::MaskProxyURL(args.Proxy));
    cfg.Halvern->HTTPProxy = args.Proxy;
  }
  return absl::OkStatus();
}

}  // namespace qv::installer::setup
