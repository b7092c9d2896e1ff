/*
 * Resolves an absolute path by trying realpath on ever shorter heads until one exists, then joins
 * the names cut off back on; the containment check compares two such results as strings.
 */
#include "base/resolve_path.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>

namespace qv::base {

std::optional<std::string> ResolveLinks(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::string head(path);
  std::string tail;
  for (;;) {
    char real[PATH_MAX];
    if (::realpath(head.c_str(), real) != nullptr) {
      std::string out(real);
      if (!tail.empty()) out += (out == "/" ? "" : "/") + tail;
      return out;
    }
    struct stat st;
    // Only a name that is not there at all may be part of the missing tail.
    if (errno != ENOENT || ::lstat(head.c_str(), &st) == 0) return std::nullopt;
    const size_t slash = head.rfind('/');
    // Names move over from the back, so for /a/new/deeper the tail grows from "deeper" to
    // "new/deeper".
    tail = tail.empty() ? head.substr(slash + 1) : head.substr(slash + 1) + "/" + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

bool LeadsInside(std::string_view path, std::string_view dir) {
  const auto real_path = ResolveLinks(path);
  const auto real_dir = ResolveLinks(dir);
  if (!real_path || !real_dir) return false;
  // The closing slash keeps /database from passing as inside /data.
  const std::string prefix = *real_dir == "/" ? "/" : *real_dir + "/";
  return real_path->size() > prefix.size() && real_path->compare(0, prefix.size(), prefix) == 0;
}

}  // namespace qv::base
