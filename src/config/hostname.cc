#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <utility>

#include "absl/strings/str_cat.h"
#include "base/install_paths.h"
#include "config/config.h"

namespace qv::config {
namespace {

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v == nullptr ? "" : v;
}

absl::StatusOr<std::string> DetectHostname(const std::optional<StringMap>& environments) {
  for (const char* name : {"ENV_K8S_NODE_NAME", "NODE_NAME"}) {
    if (std::string v = Env(name); !v.empty()) return v;
  }
  if (environments) {
    auto it = environments->find("ENV_HOSTNAME");
    if (it != environments->end() && !it->second.empty()) return it->second;
  }
  char buf[256] = {};
  if (gethostname(buf, sizeof(buf) - 1) != 0) {
    int err = errno;
    return absl::Status(absl::ErrnoToStatusCode(err), absl::StrCat("gethostname: ", strerror(err)));
  }
  return std::string(buf);
}

}  // namespace

absl::Status Config::SetHostname() {
  absl::StatusOr<std::string> name = DetectHostname(Environments);
  if (!name.ok()) return name.status();
  UseHostname(*std::move(name));
  return absl::OkStatus();
}

void Config::UseHostname(std::string name) {
  base::Switches().GlobalHostName = name;
  hostname_ = std::move(name);
}

}  // namespace qv::config
