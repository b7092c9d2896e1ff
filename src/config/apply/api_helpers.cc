// Small operations on the record that the installer and the HTTP API use on
// their own.

#include <sys/stat.h>

#include <algorithm>

#include "absl/strings/str_split.h"
#include "base/strview.h"
#include "config/apply/apply_main_config.h"

namespace qv::config {
namespace {

// stat follows symbolic links, so a link to a regular file passes and a dangling one fails.
bool IsNonDirectory(const std::string& path) {
  struct stat st = {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

bool HTTPSEnabled(const APIConfig& api) {
  return api.TLSConf && IsNonDirectory(api.TLSConf->Cert) && IsNonDirectory(api.TLSConf->PrivKey);
}

void EnableDefaultsInputs(Config& cfg, std::string_view list, base::Logger* log) {
  StringList out;
  auto add = [&out](std::string_view name) {
    if (std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
  };
  if (cfg.DefaultEnabledInputs) {
    for (const std::string& name : *cfg.DefaultEnabledInputs) add(name);
  }
  // An empty list still splits into one empty item, which is added as "". The warning below
  // therefore needs a list of only "-" items and no configured names.
  for (absl::string_view item : absl::StrSplit(base::ToAbsl(list), ',')) {
    if (item != "-") add(base::ToStd(item));
  }
  if (out.empty()) {
    // Keeps the fallback logger alive, as log is only a raw pointer to it.
    std::shared_ptr<base::Logger> owned;
    if (log == nullptr) log = (owned = base::SLogger("config")).get();
    log->Warnf("no default inputs enabled!");
  }
  cfg.DefaultEnabledInputs = std::move(out);
}

}  // namespace qv::config
