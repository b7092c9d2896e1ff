/*
 * Appends lines to a file while counting its bytes, and when the next line would not fit renames
 * the file to a timestamped backup and starts an empty one. Write holds the mutex through the size
 * check, the rotation and the write, and the rotation and clean-up helpers rely on that lock
 * instead of taking it. Clean-up finds backups by reading the time back out of their names, so
 * naming and parsing share one layout.
 */
#include "base/rotate_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "base/logger.h"
#include "base/strview.h"

namespace qv::base {
namespace {

constexpr char kBackupTimeLayout[] = "%Y-%m-%dT%H-%M-%E3S";

struct PathParts {
  std::string_view dir;     // with the trailing '/', or empty
  std::string_view prefix;  // file name without its extension
  std::string_view ext;     // from the last '.' of the file name, or empty
};

// The dot is looked for in the file name alone, so "/d.e/noext" has no extension. The parts are
// views into `path`, which must outlive them.
PathParts SplitPath(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view dir = slash == std::string_view::npos ? "" : path.substr(0, slash + 1);
  std::string_view name = path.substr(dir.size());
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {dir, name, ""};
  return {dir, name.substr(0, dot), name.substr(dot)};
}

int OpenNew(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

}  // namespace

bool IsDiscardPath(std::string_view path) { return path == "nul" || path == "/dev/null"; }

RotateSettings CurrentRotateSettings() {
  return RotateSettings{.max_bytes = RotateMaxSizeMB.load() * 1024 * 1024,
                        .max_backups = RotateMaxBackups.load(),
                        .max_age_days = RotateMaxAgeDays.load()};
}

std::string BackupName(std::string_view path, absl::Time when) {
  PathParts p = SplitPath(path);
  // %E3S writes "05.123": seconds with a dot and milliseconds.
  return absl::StrCat(ToAbsl(p.dir), ToAbsl(p.prefix), "-",
                      absl::FormatTime(kBackupTimeLayout, when, absl::UTCTimeZone()),
                      ToAbsl(p.ext));
}

absl::StatusOr<std::shared_ptr<RotatingWriter>> RotatingWriter::Open(std::string path,
                                                                     RotateSettings settings) {
  if (settings.max_bytes <= 0) settings.max_bytes = int64_t{100} * 1024 * 1024;
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return PathError("open", path, errno);
  struct stat st;
  // An existing file is appended to, so its bytes count towards the limit from the start.
  int64_t size = fstat(fd, &st) == 0 ? st.st_size : 0;
  return std::shared_ptr<RotatingWriter>(new RotatingWriter(std::move(path), settings, fd, size));
}

RotatingWriter::RotatingWriter(std::string path, RotateSettings settings, int fd, int64_t size)
    : path_(std::move(path)), settings_(settings), fd_(fd), size_(size) {}

RotatingWriter::~RotatingWriter() {
  if (fd_ >= 0) close(fd_);
}

absl::Status RotatingWriter::Write(std::string_view line) {
  std::lock_guard<std::mutex> lock(mu_);
  int64_t n = static_cast<int64_t>(line.size());
  // Refused before any rotation: a line longer than the limit would not fit even an empty file.
  if (n > settings_.max_bytes) {
    return absl::InvalidArgumentError(
        absl::StrFormat("write length %d exceeds maximum file size %d", n, settings_.max_bytes));
  }
  // A closed descriptor means an earlier rotation could not reopen the file, so this write tries
  // again. With a limit of 10, 6 + 5 rotates and 5 + 5 does not.
  if (fd_ < 0 || size_ + n > settings_.max_bytes) {
    if (absl::Status st = Rotate(); !st.ok()) return st;
  }
  absl::Status st = WriteAll(fd_, line);
  if (st.ok()) size_ += n;
  return st;
}

absl::Status RotatingWriter::Sync() {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ >= 0 && fsync(fd_) != 0) return PathError("fsync", path_, errno);
  return absl::OkStatus();
}

absl::Status RotatingWriter::Rotate() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  absl::Time now = absl::Now();
  // A backup of the same millisecond is never overwritten: the name moves on.
  std::string backup = BackupName(path_, now);
  for (absl::Time t = now; access(backup.c_str(), F_OK) == 0;) {
    t += absl::Milliseconds(1);
    backup = BackupName(path_, t);
  }
  // ENOENT is let through: if the file was removed from outside, there is nothing to back up and a
  // new one is started.
  if (rename(path_.c_str(), backup.c_str()) != 0 && errno != ENOENT) {
    absl::Status st = PathError("rename", path_, errno);
    // Back to the old file with size_ unchanged, so the next line that does not fit tries the
    // rotation again; the current line is reported as failed.
    fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    return st;
  }
  fd_ = OpenNew(path_);
  if (fd_ < 0) return PathError("open", path_, errno);
  size_ = 0;
  RemoveOldBackups(now);
  return absl::OkStatus();
}

void RotatingWriter::RemoveOldBackups(absl::Time now) {
  PathParts p = SplitPath(path_);
  std::string dir = p.dir.empty() ? std::string(".") : std::string(p.dir);
  std::string head = absl::StrCat(ToAbsl(p.prefix), "-");
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::pair<absl::Time, std::string>> backups;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    // The length test leaves at least one character for the time and keeps head and extension from
    // overlapping.
    if (name.size() <= head.size() + p.ext.size() || !name.starts_with(head) ||
        !name.ends_with(p.ext)) {
      continue;
    }
    std::string_view stamp = name.substr(head.size(), name.size() - head.size() - p.ext.size());
    absl::Time t;
    std::string err;
    if (absl::ParseTime(kBackupTimeLayout, ToAbsl(stamp), absl::UTCTimeZone(), &t, &err)) {
      backups.emplace_back(t, absl::StrCat(ToAbsl(p.dir), ToAbsl(name)));
    }
  }
  closedir(d);
  std::sort(backups.begin(), backups.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  absl::Time cutoff = now - absl::Hours(24) * settings_.max_age_days;
  // Sorted newest first, so with max_backups 3 the entries from index 3 on go. Age is judged by
  // the time in the name, not by the file's own.
  for (size_t i = 0; i < backups.size(); ++i) {
    bool too_many = settings_.max_backups > 0 && i >= static_cast<size_t>(settings_.max_backups);
    bool too_old = settings_.max_age_days > 0 && backups[i].first < cutoff;
    if (too_many || too_old) unlink(backups[i].second.c_str());
  }
}

}  // namespace qv::base
