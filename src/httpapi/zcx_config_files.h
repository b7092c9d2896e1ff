#pragma once
// The configuration files the control application may read, write and
// delete: only "*.conf" files under <install>/conf.d, named by a path that is
// cleaned lexically first ("." and ".." resolved, repeated separators
// dropped) and that still leads inside conf.d once symbolic links are
// followed. Reads and deletes never create anything. Saved text must be TOML; files are replaced
// atomically with mode 0600, since configurations carry secrets. A change takes effect at the next
// reload.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "httpapi/zcx_reply.h"

namespace qv::httpapi {

struct SaveConfigParam {
  std::string path;
  std::string config;  // the file's full text
  bool isNew = false;
  std::string inputName;
  bool isForce = false;
};

struct DeleteConfigParam {
  std::string path;
  std::string inputName;
};

// The request bodies: JSON objects whose present members have the right
// types (null counts as absent); anything else gives none.
std::optional<SaveConfigParam> ParseSaveConfigParam(std::string_view body);
std::optional<DeleteConfigParam> ParseDeleteConfigParam(std::string_view body);
// The content of a successful save: {"path": the request's path}.
std::string SavedConfigJSON(const SaveConfigParam& p);

class ConfigFiles {
 public:
  explicit ConfigFiles(std::string_view install_dir);

  // On success *cleaned holds the cleaned path, the very bytes every system
  // call gets: a path holding a NUL byte is refused, since the call would
  // stop there and name another file. With `create_dir` (writes only) the
  // file's directory is created (0755) when missing.
  std::optional<ResponseError> CheckPath(std::string_view path, std::string* cleaned,
                                         bool create_dir = false) const;
  std::variant<std::string, ResponseError> DoGetConfig(std::string_view path) const;
  std::optional<ResponseError> DoSaveConfig(const SaveConfigParam& p) const;
  // The main configuration file is never deleted.
  std::optional<ResponseError> DoDeleteConfig(std::string_view input_name,
                                              std::string_view path) const;

 private:
  std::string confd_;
  std::string main_conf_;
};

}  // namespace qv::httpapi
