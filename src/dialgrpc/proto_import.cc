/*
 * Finds import statements by scanning proto text line by line, without parsing it, and checks that
 * each path is a key of the same map. Every file in the map is scanned, so imports of imports are
 * covered without recursion.
 */
#include "dialgrpc/proto_import.h"

#include "absl/strings/str_join.h"
#include "gotext/go_strings.h"

namespace qv::dialgrpc {


std::vector<std::string> extractImports(std::string_view content) {
  constexpr size_t kMaxLine = 64 << 10;
  std::vector<std::string> imports;
  while (!content.empty()) {
    const size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    content = nl == std::string_view::npos ? std::string_view() : content.substr(nl + 1);
    if (line.size() > kMaxLine) break;
    line = line.substr(0, line.find("//"));
    line = gotext::GoTrimSpace(line);
    if (!line.starts_with("import ")) continue;
    line.remove_prefix(6);
    line = gotext::GoTrimSpace(line);
    if (line.ends_with(';')) line.remove_suffix(1);
    line = gotext::GoTrimSpace(line);
    const size_t first = line.find('"');
    const size_t last = line.rfind('"');
    // With fewer than two quotes there is no path: in `import "` the first and last quote are the
    // same one.
    if (first == std::string_view::npos || first == last) continue;
    std::string_view path = line.substr(first + 1, last - first - 1);
    if (!path.empty()) imports.emplace_back(path);
  }
  return imports;
}

absl::Status buildExtendedProtoMap(const std::map<std::string, std::string>& files) {
  std::vector<std::string> missing;
  // The map is sorted by name, so the error text has a stable order.
  for (const auto& [name, content] : files) {
    for (std::string& path : extractImports(content)) {
      if (!files.contains(path)) missing.push_back(std::move(path));
    }
  }
  if (missing.empty()) return absl::OkStatus();
  return absl::InvalidArgumentError("missing imports: " + absl::StrJoin(missing, ", "));
}

}  // namespace qv::dialgrpc
