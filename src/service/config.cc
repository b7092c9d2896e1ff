/*
 * Looks up typed options and works out the executable path for a service definition. The typed
 * getters go through Get, which yields null for an absent key and for a value of another type, so
 * both end in the default. ExecPath passes a configured path through CleanPath, which works on the
 * text alone and does not touch the file system.
 */
#include "service/config.h"

#include <filesystem>

#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/status.h"

namespace qv::service {

void KeyValue::Erase(std::string_view key) {
  if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
}

template <typename T>
const T* KeyValue::Get(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return nullptr;
  return std::get_if<T>(&it->second);
}

std::string KeyValue::String(std::string_view key, std::string_view def) const {
  const auto* v = Get<std::string>(key);
  return v ? *v : std::string(def);
}

int64_t KeyValue::Int(std::string_view key, int64_t def) const {
  const auto* v = Get<int64_t>(key);
  return v ? *v : def;
}

bool KeyValue::Bool(std::string_view key, bool def) const {
  const auto* v = Get<bool>(key);
  return v ? *v : def;
}

std::function<void()> KeyValue::Func(std::string_view key) const {
  const auto* v = Get<std::function<void()>>(key);
  return v ? *v : std::function<void()>();
}

std::string DisplayString(const Config& config) {
  return config.DisplayName.empty() ? config.Name : config.DisplayName;
}

std::string CleanPath(std::string_view path) {
  std::vector<absl::string_view> parts;
  for (absl::string_view part : absl::StrSplit(absl::string_view(path.data(), path.size()), '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root there is nothing to pop, so "/../a" gives "/a"; "/a/./b//../c" gives "/a/c".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return "/" + absl::StrJoin(parts, "/");
}

absl::StatusOr<std::string> ExecPath(const Config& config) {
  if (config.Executable.empty()) {
    std::error_code ec;
    // The link names the running binary; its target is returned as it stands, without CleanPath.
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return base::Errorf(absl::StatusCode::kInternal, "executable path: %s", ec.message());
    return self.string();
  }
  if (config.Executable.front() == '/') return CleanPath(config.Executable);
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return base::Errorf(absl::StatusCode::kInternal, "current directory: %s", ec.message());
  // With current directory "/srv", "../bin/x" becomes "/bin/x".
  return CleanPath(cwd.string() + "/" + config.Executable);
}

}  // namespace qv::service
