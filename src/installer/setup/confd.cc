/*
 * Turns the confd flags into the configuration's one confd entry; without a backend flag, cfg
 * keeps the entries it has.
 */
#include "absl/strings/ascii.h"
#include "absl/strings/str_split.h"
#include "installer/setup/flag_steps.h"

namespace qv::installer::setup {

void addConfdConfig(const InstallerArgs& args, config::Config& cfg) {
  if (args.ConfdBackend.empty()) return;
  std::string nodes_text = args.ConfdBackendNodes;
  // Keeps what lies between the first '[' and the next ']': "[a:1, b:2]" gives the nodes "a:1" and
  // "b:2". Text without '[' is split whole, and empty text yields one empty node.
  if (size_t open = nodes_text.find('['); open != std::string::npos) {
    nodes_text.erase(0, open + 1);
    if (size_t close = nodes_text.find(']'); close != std::string::npos)
      nodes_text.erase(close);
  }
  std::vector<std::string> nodes;
  for (absl::string_view n : absl::StrSplit(nodes_text, ','))
    nodes.emplace_back(absl::StripAsciiWhitespace(n));

  config::ConfdCfg c;
  c.Enable = true;
  c.BackendNodes = nodes;
  c.BasicAuth = args.ConfdBasicAuth == "true";
  c.CircleInterval = args.ConfdCircleInterval;
  c.Backend = args.ConfdBackend;
  c.ClientCaKeys = args.ConfdClientCaKeys;
  c.ClientCert = args.ConfdClientCert;
  c.ClientKey = args.ConfdClientKey;
  c.Password = args.ConfdPassword;
  c.Scheme = args.ConfdScheme;
  c.Separator = args.ConfdSeparator;
  c.Username = args.ConfdUsername;
  c.AccessKey = args.ConfdAccessKey;
  c.SecretKey = args.ConfdSecretKey;
  c.ConfdNamespace = args.ConfdConfdNamespace;
  c.PipelineNamespace = args.ConfdPipelineNamespace;
  c.Region = args.ConfdRegion;
  // Replaces the whole list, so entries loaded from the file do not survive beside the flags.
  cfg.Confds = std::vector<config::ConfdCfg>{std::move(c)};
}

}  // namespace qv::installer::setup
