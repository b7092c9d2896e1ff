#include <errno.h>
#include <string.h>
#include <time.h>

#include <fstream>
#include <sstream>

#include "absl/strings/str_cat.h"
#include "base/install_paths.h"
#include "base/logger.h"
#include "base/status.h"
#include "config/atomic_file.h"
#include "config/config.h"
#include "config/toml_reader.h"

namespace qv::config {
namespace {

std::shared_ptr<base::Logger> Log() { return base::SLogger("config"); }

absl::StatusOr<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    return absl::Status(absl::ErrnoToStatusCode(err),
                        absl::StrCat("open ", path, ": ", strerror(err)));
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return absl::DataLossError(absl::StrCat("read ", path, ": read failed"));
  return buf.str();
}

std::string Message(const absl::Status& s) { return std::string(s.message()); }

}  // namespace

std::string QVConfBackupName(const std::string& path, absl::Time now) {
  time_t secs = absl::ToTimeT(now);
  struct tm local = {};
  localtime_r(&secs, &local);
  char stamp[32];
  strftime(stamp, sizeof(stamp), "%Y.%m.%d-%H.%M.%S", &local);
  return absl::StrCat(path, ".old.", stamp);
}

absl::Status Config::InitCfg(const std::string& path) {
  absl::StatusOr<std::string> text = InitCfgOutput();
  if (!text.ok()) return text.status();
  absl::Status s = WriteFileAtomic(path, *text);
  if (!s.ok()) Log()->Errorf("error creating %s: %s", path, Message(s));
  return s;
}

absl::Status Config::LoadMainTOML(const std::string& path) {
  absl::StatusOr<std::string> text = ReadFile(base::CleanPath(path));
  if (!text.ok()) return base::Wrap("read main configuration", text.status());
  return base::Wrap("decode main configuration", DecodeMainTOML(*text, this));
}

absl::Status Config::TryUpgradeCfg(const std::string& path, const std::string& backup_path) {
  absl::StatusOr<std::string> old_text = ReadFile(base::CleanPath(path));
  if (!old_text.ok()) {
    Log()->Warnf("unable to open old configuration file: %s", Message(old_text.status()));
    return InitCfg(path);
  }

  Config old;
  if (absl::Status s = DecodeMainTOML(*old_text, &old); !s.ok()) {
    return base::Wrap("unable to load old version toml", s);
  }
  std::string text = RenderTOML(*this);
  if (RenderTOML(old) == text) return absl::OkStatus();

  Log()->Infof("backup quorvel.conf to %s", backup_path);
  if (absl::Status s = WriteFileAtomic(backup_path, *old_text); !s.ok()) {
    Log()->Errorf("unable to backup old configuration file: %s", Message(s));
    return s;
  }
  return WriteFileAtomic(path, text);
}

}  // namespace qv::config
