#pragma once
// The service definition: what a backend writes into its unit, script or job
// file and names in every init-system command.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "absl/status/statusor.h"

namespace qv::service {

// Backend options by key. A backend reads a key with the type it expects and
// takes the key's default when the key is absent or holds another type: no
// conversion is tried, so an integer given as text falls back to its default.
class KeyValue {
 public:
  using Value = std::variant<bool, int64_t, double, std::string, std::function<void()>>;

  void Set(std::string key, Value value) { values_[std::move(key)] = std::move(value); }
  void Erase(std::string_view key);
  bool Has(std::string_view key) const { return values_.find(key) != values_.end(); }

  std::string String(std::string_view key, std::string_view def) const;
  int64_t Int(std::string_view key, int64_t def) const;
  bool Bool(std::string_view key, bool def) const;
  // The function under `key`, or an empty function.
  std::function<void()> Func(std::string_view key) const;

 private:
  template <typename T>
  const T* Get(std::string_view key) const;

  std::map<std::string, Value, std::less<>> values_;
};

struct Config {
  std::string Name;  // required: names the file and every init-system command
  std::string DisplayName;
  std::string Description;
  std::string UserName;  // empty: the init system's default (root)
  std::vector<std::string> Arguments;
  std::string Executable;  // empty: the running program's own path
  std::vector<std::string> Dependencies;
  std::string WorkingDirectory;
  std::string ChRoot;
  KeyValue Option;
};

// DisplayName when not empty, else Name.
std::string DisplayString(const Config& config);

// The absolute, cleaned path of Executable (relative to the current
// directory), or of the running program when Executable is empty.
absl::StatusOr<std::string> ExecPath(const Config& config);

// Lexically cleans an absolute path: no ".", "..", repeated or trailing "/".
std::string CleanPath(std::string_view path);

}  // namespace qv::service
