#pragma once
// Typed reads of an input's TOML configuration table. Each read leaves its
// target alone when the key is absent; the first key of the wrong type sets
// `status` ("<input>: key "k": <kind> expected") and later reads do nothing.
// Header-only, for the few inputs that include toml++ in their .cc.

#include <toml++/toml.h>

#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "base/strview.h"

namespace qv::inputs::conf {

// "<input>: key "k": <want> expected"
inline absl::Status TomlKeyError(std::string_view input, std::string_view key,
                                 std::string_view want) {
  return absl::InvalidArgumentError(absl::StrCat(base::ToAbsl(input), ": key \"",
                                                 base::ToAbsl(key), "\": ", base::ToAbsl(want),
                                                 " expected"));
}

struct TomlReader {
  const toml::table& t;
  std::string_view input;  // the error prefix
  absl::Status status = absl::OkStatus();

  absl::Status Bad(std::string_view key, std::string_view want) const {
    return TomlKeyError(input, key, want);
  }

  template <typename T>
  void Get(const char* key, T* out) {
    const toml::node* n = t.get(key);
    if (n == nullptr || !status.ok()) return;
    if constexpr (std::is_same_v<T, bool>) {
      if (auto v = n->value<bool>())
        *out = *v;
      else
        status = Bad(key, "boolean");
    } else if constexpr (std::is_integral_v<T>) {
      if (auto v = n->value<int64_t>())
        *out = static_cast<T>(*v);
      else
        status = Bad(key, "integer");
    } else {
      if (auto v = n->value<std::string>())
        *out = *v;
      else
        status = Bad(key, "text");
    }
  }
  void Duration(const char* key, absl::Duration* out) {
    std::string s;
    if (!t.get(key)) return;
    Get(key, &s);
    if (!status.ok()) return;
    if (!absl::ParseDuration(s, out)) status = Bad(key, "duration");
  }
  void List(const char* key, std::vector<std::string>* out) {
    const toml::node* n = t.get(key);
    if (n == nullptr || !status.ok()) return;
    const toml::array* a = n->as_array();
    if (!a) {
      status = Bad(key, "list of texts");
      return;
    }
    out->clear();
    for (const auto& e : *a) {
      if (auto v = e.value<std::string>())
        out->push_back(*v);
      else
        status = Bad(key, "list of texts");
    }
  }
  void Map(const char* key, std::map<std::string, std::string>* out) {
    const toml::node* n = t.get(key);
    if (n == nullptr || !status.ok()) return;
    const toml::table* m = n->as_table();
    if (!m) {
      status = Bad(key, "table");
      return;
    }
    for (const auto& [k, v] : *m) {
      if (auto s = v.value<std::string>())
        (*out)[std::string(k.str())] = *s;
      else
        status = Bad(key, "table of texts");
    }
  }
};

}  // namespace qv::inputs::conf
