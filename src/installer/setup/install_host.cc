#include "installer/setup/install_host.h"

#include <cstdlib>

#include "base/install_paths.h"
#include "base/resource_limit.h"
#include "installer/rum_tools.h"

namespace qv::installer::setup {
namespace {

std::string ProcessEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

InstallHost WithProcessFacts(InstallHost h) {
  h.num_cpu = base::NumCPU();
  h.getenv = ProcessEnv;
  h.install_symbol_tools = [] { return rum::InstallSymbolTools(); };
  return h;
}

std::string Under(std::string_view root, std::string_view path) {
  return std::string(root) + std::string(path);
}

}  // namespace

InstallHost LocalInstallHost() {
  const base::InstallLayout& p = base::Paths();
  InstallHost h;
  h.install_dir = p.InstallDir;
  h.conf_dir = p.ConfdDir;
  h.data_dir = p.DataDir;
  h.main_conf_path = p.MainConfPath;
  h.agent_log_dir = "/var/log/quorvel";
  h.upgrader_install_dir = "/usr/local/qv_upgrader";
  h.upgrader_log_dir = "/var/log/qv_upgrader";
  return WithProcessFacts(std::move(h));
}

InstallHost InstallHostUnder(std::string_view root) {
  base::InstallLayout p = base::InstallLayout::For(Under(root, "/usr/local/quorvel"));
  InstallHost h;
  h.install_dir = p.InstallDir;
  h.conf_dir = p.ConfdDir;
  h.data_dir = p.DataDir;
  h.main_conf_path = p.MainConfPath;
  h.agent_log_dir = Under(root, "/var/log/quorvel");
  h.upgrader_install_dir = Under(root, "/usr/local/qv_upgrader");
  h.upgrader_log_dir = Under(root, "/var/log/qv_upgrader");
  h.passwd_path = Under(root, "/etc/passwd");
  h.group_path = Under(root, "/etc/group");
  return WithProcessFacts(std::move(h));
}

}  // namespace qv::installer::setup
