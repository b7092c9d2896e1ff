/*
 * Parses save and delete requests and carries them out on configuration files below conf.d. The
 * reading, saving and deleting methods pass the requested path through CheckPath and then work on
 * the cleaned path it returns, not on the text of the request. Saving checks the TOML before it
 * replaces the file, and saving and deleting tell the input registry after the disk operation has
 * succeeded, so a failed one leaves the registry as it was. Errors come back as values that the
 * action handlers copy into the reply.
 */
#include "httpapi/zcx_config_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "absl/strings/match.h"
#include "base/file_exists.h"
#include "base/go_quote.h"
#include "base/install_paths.h"
#include "base/logger.h"
#include "base/logger_setup.h"
#include "base/resolve_path.h"
#include "base/strview.h"
#include "config/atomic_file.h"
#include "httpapi/zcx_log.h"
#include "inputs/registry.h"
#include "nlohmann/json.hpp"
#include "toml++/toml.h"

namespace qv::httpapi {
namespace {

// "/r/conf.d/a/x.conf" gives "/r/conf.d/a". The path must hold a slash, which CheckPath's prefix
// test ensures; without one the whole string would come back.
std::string Dir(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Members that are present must have the type the sender's decoder wants;
// absent ones keep their zero value.
bool Read(const nlohmann::json& j, const char* key, std::string* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}
// Numbers and strings are refused, so 1 or "true" does not pass for a boolean.
bool Read(const nlohmann::json& j, const char* key, bool* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  *out = it->get<bool>();
  return true;
}

std::optional<nlohmann::json> ParseObject(std::string_view body) {
  // The final false turns parse exceptions off; malformed text gives a discarded value, which the
  // next line tests for.
  auto j = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded() || !(j.is_object() || j.is_null())) return std::nullopt;
  // A body of null then acts like {}: the members keep their defaults and the path stays empty.
  if (j.is_null()) j = nlohmann::json::object();
  return j;
}

}  // namespace

std::optional<SaveConfigParam> ParseSaveConfigParam(std::string_view body) {
  auto j = ParseObject(body);
  SaveConfigParam p;
  // The test of j must stand first, since the later operands dereference it.
  if (!j || !Read(*j, "path", &p.path) || !Read(*j, "config", &p.config) ||
      !Read(*j, "isNew", &p.isNew) || !Read(*j, "inputName", &p.inputName) ||
      !Read(*j, "isForce", &p.isForce)) {
    return std::nullopt;
  }
  return p;
}

std::string SavedConfigJSON(const SaveConfigParam& p) {
  // dump() escapes quotes and backslashes in the path, which joining strings by hand would not.
  return nlohmann::json{{"path", p.path}}.dump();
}

std::optional<DeleteConfigParam> ParseDeleteConfigParam(std::string_view body) {
  auto j = ParseObject(body);
  DeleteConfigParam p;
  if (!j || !Read(*j, "path", &p.path) || !Read(*j, "inputName", &p.inputName)) return std::nullopt;
  return p;
}

ConfigFiles::ConfigFiles(std::string_view install_dir) {
  const auto layout = base::InstallLayout::For(install_dir);
  confd_ = layout.ConfdDir;
  main_conf_ = layout.MainConfPath;
}

std::optional<ResponseError> ConfigFiles::CheckPath(std::string_view path, std::string* cleaned,
                                                    bool create_dir) const {
  *cleaned = base::CleanPath(path);
  // The slash after confd_ keeps out siblings such as "conf.d-old/x.conf". The prefix is tested on
  // the cleaned path, so "conf.d/../x.conf" has already lost its "conf.d" and fails.
  if (path.find('\0') != std::string_view::npos || !absl::StartsWith(*cleaned, confd_ + "/") ||
      !absl::EndsWith(*cleaned, ".conf") || !base::LeadsInside(*cleaned, confd_)) {
    return ResponseError{0, "params.invalid.path_invalid", "invalid param 'path'"};
  }
  const std::string dir = Dir(*cleaned);
  struct stat st;
  // A missing directory is no error for reads and deletes; their own file test reports it. errno
  // is looked at just when stat has failed.
  if (::stat(dir.c_str(), &st) == 0 || (errno == ENOENT && !create_dir)) return std::nullopt;
  if (errno != ENOENT) {
    std::string err = std::strerror(errno);
    ZcxLog()->Errorf("Stat config dir %s error: %s", dir, err);
    return ResponseError{500, "file.stat.failed", err};
  }
  // Reached after the path has been accepted, so a refused request leaves no directories behind.
  if (absl::Status s = base::MkdirAll(dir, 0755); !s.ok()) {
    return ResponseError{0, "dir.mkdir.failed", std::string(base::ToStd(s.message()))};
  }
  return std::nullopt;
}

std::variant<std::string, ResponseError> ConfigFiles::DoGetConfig(std::string_view path) const {
  std::string file;
  if (auto err = CheckPath(path, &file)) return *err;
  // A directory opens like a file and reads as nothing: only regular files
  // are read.
  std::ifstream in;
  if (base::IsFileExists(file)) in.open(file, std::ios::binary);
  std::ostringstream text;
  if (in.is_open()) text << in.rdbuf();
  // For an empty file the insertion above sets the fail bit on text, not on in. Testing in
  // therefore lets an empty file return an empty string.
  if (!in.is_open() || in.bad()) {
    ZcxLog()->Errorf("Read config file %s error: %s", file, "not a readable regular file");
    return ResponseError{0, "invalid.path", "invalid path"};
  }
  return text.str();
}

std::optional<ResponseError> ConfigFiles::DoSaveConfig(const SaveConfigParam& p) const {
  std::string file;
  if (auto err = CheckPath(p.path, &file, /*create_dir=*/true)) return err;
  // A new file must not replace an existing one unless forced. With isNew false or isForce true
  // this test is skipped and the file is overwritten.
  if (p.isNew && !p.isForce) {
    struct stat st;
    if (::stat(file.c_str(), &st) == 0)
      return ResponseError{400, "file.path.exists", "file path exists"};
    if (errno != ENOENT) {
      std::string err = std::strerror(errno);
      ZcxLog()->Errorf("stat file %s failed, %s", file, err);
      return ResponseError{500, "file.stat.failed", err};
    }
  }
  // The parsed table is dropped; parsing serves to reject bad text before the write, while the old
  // file is still in place.
  try {
    (void)toml::parse(p.config);
  } catch (const toml::parse_error& e) {
    ZcxLog()->Errorf("parse toml failed: %s", std::string(e.description()));
    return ResponseError{0, "toml.format.error", "toml format error"};
  }
  if (absl::Status s = config::WriteFileAtomic(file, p.config); !s.ok()) {
    ZcxLog()->Errorf("Write file %s failed: %s", file, base::ToStd(s.message()));
    return ResponseError{0, "save.file.failed", "save file failed"};
  }
  // A named input gets the file recorded under its name. The main file's entry is updated when no
  // input name was given.
  if (!p.inputName.empty()) {
    inputs::DefaultRegistry().AddConfigInfoPath(p.inputName, file, inputs::kPathSaved);
  } else if (file == main_conf_) {
    inputs::DefaultRegistry().UpdateQuorvelConfigInfo(inputs::kPathSaved);
  }
  return std::nullopt;
}

std::optional<ResponseError> ConfigFiles::DoDeleteConfig(std::string_view input_name,
                                                         std::string_view path) const {
  // Comparing the cleaned path also catches other spellings of the main file, such as one with
  // "/./" in it.
  if (base::CleanPath(path) == main_conf_) {
    return ResponseError{400, "file.path.invalid", "Not supporet to delete main conf file"};
  }
  std::string file;
  if (auto err = CheckPath(path, &file)) return err;
  if (!base::IsFileExists(file)) {
    return ResponseError{400, "file.path.invalid", "The file to be deleted is not existed!"};
  }
  if (::unlink(file.c_str()) != 0) {
    ZcxLog()->Errorf("Delete conf file [%s] failed, %s", file, std::strerror(errno));
    return ResponseError{500, "file.delete.failed", "Fail to delete conf file"};
  }
  ZcxLog()->Infof("conf file %s of input %s deleted", file, base::Quote(input_name));
  // The name and the cleaned path together identify the entry to drop, and the file is already
  // gone by now.
  inputs::DefaultRegistry().DeleteConfigInfoPath(std::string(input_name), file);
  return std::nullopt;
}

}  // namespace qv::httpapi
