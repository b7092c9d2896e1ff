#pragma once
// A log file rotated by size. Before a write would take the file past
// max_bytes it is renamed to "<name>-<UTC time><ext>" (time as
// 2006-01-02T15-04-05.000, e.g. x-2024-05-01T02-20-30.123.log) and a new file
// is started; then only the newest max_backups rotated files younger than
// max_age_days are kept (0: no limit). Rotated files are not compressed; new
// files are created 0600. Thread-safe: writes and rotations are serialised, so
// writers on several threads (the HTTP access log) neither lose lines nor leak
// the descriptors of rotated files.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/log_writer.h"

namespace qv::base {

struct RotateSettings {
  int64_t max_bytes;
  int64_t max_backups;
  int64_t max_age_days;
};

// "nul" and "/dev/null": log paths that discard what is written to them, so
// they are never opened as files of that name, nor rotated.
bool IsDiscardPath(std::string_view path);

// From RotateMaxSizeMB, RotateMaxBackups and RotateMaxAgeDays now.
RotateSettings CurrentRotateSettings();

// "<dir>/<name>-<time><ext>" for path "<dir>/<name><ext>".
std::string BackupName(std::string_view path, absl::Time when);

class RotatingWriter : public LogWriter {
 public:
  static absl::StatusOr<std::shared_ptr<RotatingWriter>> Open(std::string path,
                                                              RotateSettings settings);
  ~RotatingWriter() override;

  absl::Status Write(std::string_view line) override;
  absl::Status Sync() override;

 private:
  RotatingWriter(std::string path, RotateSettings settings, int fd, int64_t size);
  absl::Status Rotate();
  void RemoveOldBackups(absl::Time now);

  const std::string path_;
  const RotateSettings settings_;
  std::mutex mu_;
  int fd_;        // guarded by mu_
  int64_t size_;  // guarded by mu_
};

}  // namespace qv::base
