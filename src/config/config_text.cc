#include <map>

#include "base/logger.h"
#include "config/config.h"
#include "config/toml_writer.h"
#include "gateway/mask.h"
#include "web/url_token_mask.h"

namespace qv::config {
namespace {

enum class Secret { kURL, kProxyURL, kToken, kHidden };

// Keys whose values are secrets. Entries of arrays of tables share the
// array's path.
const std::map<std::string, Secret, std::less<>>& SecretKeys() {
  static const auto* keys = new std::map<std::string, Secret, std::less<>>{
      {"aggregator.endpoints", Secret::kURL},
      {"confds.auth_token", Secret::kToken},
      {"confds.password", Secret::kHidden},
      {"confds.secret_id", Secret::kHidden},
      {"confds.secret_key", Secret::kHidden},
      {"crypto.aes_key", Secret::kHidden},
      {"git_repos.repo.ssh_private_key_password", Secret::kHidden},
      {"halvern.http_proxy", Secret::kProxyURL},
      {"halvern.token", Secret::kToken},
      {"halvern.url", Secret::kURL},
      {"halvern.urls", Secret::kURL},
      {"zcx.secret", Secret::kHidden},
  };
  return *keys;
}

std::optional<std::string> MaskSecret(std::string_view path, std::string_view value) {
  auto it = SecretKeys().find(path);
  if (it == SecretKeys().end() || value.empty()) return std::nullopt;
  switch (it->second) {
    case Secret::kURL:
      return web::MaskURLToken(value, web::TokenMask::kKeepPrefix);
    case Secret::kProxyURL:
      return gateway::MaskProxyURL(value);
    case Secret::kToken:
      return web::MaskToken(value);
    case Secret::kHidden:
      return std::string("******");
  }
  return std::nullopt;
}

}  // namespace

std::string RenderTOML(const Config& cfg) { return EncodeToml(cfg); }

std::string Config::String() const {
  static const TomlMasker* masker = new TomlMasker(MaskSecret);
  return EncodeToml(*this, masker);
}

absl::StatusOr<std::string> Config::InitCfgOutput() {
  if (hostname_.empty()) {
    if (absl::Status s = SetHostname(); !s.ok()) return s;
  }
  return RenderTOML(*this);
}

}  // namespace qv::config
