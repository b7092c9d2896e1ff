/*
 * Collects file paths by recursive descent. SearchDir hands one result vector to Walk, which
 * appends matches as it meets them, so the results come in visiting order. A failed lstat or
 * listing is logged and drops that path alone, while its siblings are still visited.
 */
#include "inputs/conf/search_dir.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "confenv/secret_log.h"

namespace qv::inputs::conf {
namespace {

namespace fs = std::filesystem;

bool HasSuffix(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void Walk(const std::string& path, const std::string& suffix,
          const std::vector<std::string>& ignore, std::vector<std::string>* out) {
  base::Logger& log = confenv::ConfEnvLogger();
  struct stat st;
  // lstat describes a link itself, so a link to a directory fails the S_ISDIR test and goes
  // through the file checks below. This also keeps link cycles from recursing forever.
  if (::lstat(path.c_str(), &st) != 0) {
    log.Errorf("walk on %s failed: lstat %s: %s", path, path, std::strerror(errno));
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    log.Debugf("ignore dir %s", path);
    std::error_code ec;
    // Names are gathered in full before descending, because directory_iterator promises no order.
    // An error partway therefore drops the whole directory.
    std::vector<std::string> names;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    if (ec) {
      log.Errorf("walk on %s failed: %s", path, ec.message());
      return;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
      Walk((fs::path(path) / name).string(), suffix, ignore, out);
    return;
  }
  // The texts are sought in the whole path, the `dir` prefix included, and an empty text matches
  // everything.
  for (const std::string& text : ignore) {
    if (path.find(text) != std::string::npos) {
      log.Debugf("ignored specific: %s", path);
      return;
    }
  }
  if (HasSuffix(fs::path(path).filename().string(), suffix)) out->push_back(path);
}

}  // namespace

std::vector<std::string> SearchDir(const std::string& dir, const std::string& suffix,
                                   const std::vector<std::string>& ignore) {
  std::vector<std::string> out;
  Walk(dir, suffix, ignore, &out);
  return out;
}

}  // namespace qv::inputs::conf
